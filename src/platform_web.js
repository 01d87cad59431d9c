// The window in a browser: the page's canvas, and the toolkit's window calls
// for it. Emscripten's own versions of these size the canvas in device
// pixels (a window of 600 is 300 CSS pixels wide on a screen of pixel ratio
// 2), put it in a box of their own for full screen and letterbox it there,
// and queue an extra frame after every request. Here a window's size is in
// the page's CSS pixels, the drawing buffer follows the canvas's size on the
// screen in device pixels, so lines stay one screen pixel thin, and the
// canvas itself goes full screen and fills it. The page lays the canvas out:
// a place asked for means nothing there.

var LibraryVelmoraCanvas = {
  $VelmoraCanvas__deps: ['$GLUT', '$handleException'],
  $VelmoraCanvas__postset: 'VelmoraCanvas.takeKeys();',
  $VelmoraCanvas: {
    reshaped: false,

    // The toolkit's key listener, with two changes. In full screen Escape is
    // the way back to the page, as everywhere in a browser, not the end of
    // the program. And the exit that Escape makes ends the program; it is not
    // an error in the listener. Runs before glutInit registers the listener.
    takeKeys: function() {
      var onKeydown = GLUT.onKeydown;
      GLUT.onKeydown = function(event) {
        if (event.key === 'Escape' && document.fullscreenElement) {
          event.preventDefault();
          document.exitFullscreen();
          return;
        }
        try {
          onKeydown(event);
        } catch (e) {
          handleException(e);
        }
      };
    },

    // Gives the drawing buffer the canvas's size on the screen, in device
    // pixels, and tells the program, which draws the new size at once.
    fit: function() {
      var canvas = Module['canvas'];
      var box = canvas.getBoundingClientRect();
      var ratio = window.devicePixelRatio || 1;
      var width = Math.max(1, Math.round(box.width * ratio));
      var height = Math.max(1, Math.round(box.height * ratio));
      if (VelmoraCanvas.reshaped && canvas.width === width && canvas.height === height) return;
      VelmoraCanvas.reshaped = true;
      canvas.width = width;
      canvas.height = height;
      if (GLUT.reshapeFunc) {
        {{{ makeDynCall('vii', 'GLUT.reshapeFunc') }}}(width, height);
      }
    },

    // Follows the canvas's size from the first layout on: a request of the
    // program's, full screen and back; and the pixel ratio, which a change
    // of zoom or of screen changes along with the browser's view.
    watch: function() {
      var observer = new ResizeObserver(VelmoraCanvas.fit);
      observer.observe(Module['canvas']);
      window.addEventListener('resize', VelmoraCanvas.fit);
      __ATEXIT__.push(function() {
        observer.disconnect();
        window.removeEventListener('resize', VelmoraCanvas.fit);
      });
    },

    box: function() {
      return Module['canvas'].getBoundingClientRect();
    }
  },

  glutInitWindowSize__deps: ['$VelmoraCanvas'],
  glutInitWindowSize: function(width, height) {
    var style = Module['canvas'].style;
    style.width = width + 'px';
    style.height = height + 'px';
  },

  $glutGetOfToolkit: LibraryManager.library.glutGet,
  glutGet__deps: ['$VelmoraCanvas', '$glutGetOfToolkit'],
  glutGet: function(type) {
    switch (type) {
      case 100: /* GLUT_WINDOW_X */
        return Math.round(VelmoraCanvas.box().left);
      case 101: /* GLUT_WINDOW_Y */
        return Math.round(VelmoraCanvas.box().top);
      case 102: /* GLUT_WINDOW_WIDTH */
        return Math.round(VelmoraCanvas.box().width);
      case 103: /* GLUT_WINDOW_HEIGHT */
        return Math.round(VelmoraCanvas.box().height);
      // What a page can cover: the browser's view of it, the whole screen
      // in full screen.
      case 200: /* GLUT_SCREEN_WIDTH */
        return document.documentElement.clientWidth;
      case 201: /* GLUT_SCREEN_HEIGHT */
        return document.documentElement.clientHeight;
      default:
        return glutGetOfToolkit(type);
    }
  },

  glutFullScreen__deps: ['$VelmoraCanvas'],
  glutFullScreen: function() {
    var canvas = Module['canvas'];
    if (document.fullscreenElement === canvas || !canvas.requestFullscreen) return;
    // Refused when the page has not been used yet, or in a frame that may
    // not go full screen: the canvas stays as it is.
    canvas.requestFullscreen({navigationUI: 'hide'}).catch(function(e) {
      console.warn('velmora: full screen refused: ' + e.message);
    });
  },

  glutReshapeWindow__deps: ['$VelmoraCanvas'],
  glutReshapeWindow: function(width, height) {
    var canvas = Module['canvas'];
    if (document.fullscreenElement === canvas) {
      document.exitFullscreen();
    }
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
  },

  glutPositionWindow: function(x, y) {},

  glutMainLoop__deps: ['$VelmoraCanvas'],
  glutMainLoop: function() {
    VelmoraCanvas.watch();
    throw 'unwind';
  },
};

autoAddDeps(LibraryVelmoraCanvas, '$VelmoraCanvas');
mergeInto(LibraryManager.library, LibraryVelmoraCanvas);
