// The toolkit's header: freeglut wherever it is installed, Apple's GLUT
// framework, or any GLUT's <GL/glut.h>. VELMORA_CLASSIC_GLUT builds against
// the classic API even where freeglut is there, as a test of that path.
//
// VELMORA_GLUT_EXTRAS says whether freeglut's additions are there: its own
// full-screen flag and toggle, and the frame's size. Without them F11 keeps
// to what every GLUT offers.
#pragma once

#if !defined(VELMORA_CLASSIC_GLUT) && __has_include(<GL/freeglut.h>)
#include <GL/freeglut.h>
#elif defined(__APPLE__)
#define GL_SILENCE_DEPRECATION
#include <GLUT/glut.h>
#else
#include <GL/glut.h>
#endif

#if defined(GLUT_FULL_SCREEN) && defined(GLUT_WINDOW_BORDER_WIDTH) && defined(GLUT_WINDOW_HEADER_HEIGHT)
#define VELMORA_GLUT_EXTRAS 1
#else
#define VELMORA_GLUT_EXTRAS 0
#endif
