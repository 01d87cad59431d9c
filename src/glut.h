// The toolkit's header: freeglut wherever it is installed, Apple's GLUT
// framework otherwise. Apple's lacks the frame-size queries; callers treat
// those as zero there.
#pragma once

#if __has_include(<GL/freeglut.h>)
#include <GL/freeglut.h>
#elif defined(__APPLE__)
#define GL_SILENCE_DEPRECATION
#include <GLUT/glut.h>
#else
#include <GL/glut.h>
#endif
