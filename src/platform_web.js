// The window in a browser: the page's canvas, and the toolkit's window calls
// for it. Emscripten's own versions of these size the canvas in device
// pixels (a window of 600 is 300 CSS pixels wide on a screen of pixel ratio
// 2), put it in a box of their own for full screen and letterbox it there,
// and queue an extra frame after every request. Here a window's size is in
// the page's CSS pixels, the drawing buffer follows the canvas's size on the
// screen in device pixels, so lines stay one screen pixel thin, and the
// canvas itself goes full screen and fills it.
//
// The page lays the canvas out, as a tiling desktop lays out its windows:
// the size first asked for is the most it takes, scaled down to what the
// view has room for beside the page's controls, and it follows the view as
// it changes (a phone turned, a browser resized). A size asked for later
// only gives the canvas back to the page from full screen, as the program
// asks there for the size it had, which may no longer fit; a place asked
// for means nothing.

var LibraryVelmoraCanvas = {
  $VelmoraCanvas__deps: ['$GLUT', '$handleException'],
  $VelmoraCanvas__postset: 'VelmoraCanvas.takeInput();',
  $VelmoraCanvas: {
    reshaped: false,
    asked: {width: 300, height: 300},

    // Changes to the toolkit's listeners, made before glutInit registers
    // them. In full screen Escape is the way back to the page, as everywhere
    // in a browser, not the end of the program. The exit that Escape makes
    // ends the program; it is not an error in the listener. Tab, and Enter
    // or Space on a button, still reach the program but are not taken from
    // the page, which needs them to reach and use its buttons. And touches
    // are left to the browser: the program ignores the mouse, and the
    // toolkit's translation of touches into mouse events would keep a pinch
    // on the canvas from zooming the page.
    takeInput: function() {
      var onKeydown = GLUT.onKeydown;
      GLUT.onKeydown = function(event) {
        if (event.key === 'Escape' && document.fullscreenElement) {
          event.preventDefault();
          document.exitFullscreen();
          return;
        }
        var onButton = event.target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' ');
        if (event.key === 'Tab' || onButton) {
          event = {keyCode: event.keyCode, shiftKey: event.shiftKey, ctrlKey: event.ctrlKey, altKey: event.altKey,
                   metaKey: event.metaKey, preventDefault: function() {}};
        }
        VelmoraCanvas.run(function() { onKeydown(event); });
      };
      GLUT.touchHandler = function() {};
      Module['press'] = VelmoraCanvas.press;
    },

    run: function(call) {
      try {
        call();
      } catch (e) {
        handleException(e);
      }
    },

    // What the page's buttons do: the key's own way into the program.
    press: function(name) {
      VelmoraCanvas.run(function() {
        if (name === 'F11' && GLUT.specialFunc) {
          {{{ makeDynCall('viii', 'GLUT.specialFunc') }}}(11 /* GLUT_KEY_F11 */, 0, 0);
        } else if (name === 'Escape' && GLUT.keyboardFunc) {
          {{{ makeDynCall('viii', 'GLUT.keyboardFunc') }}}(27, 0, 0);
        }
      });
    },

    // The largest canvas of the asked shape, at most the asked size, that
    // the view has room for beside everything else on the page.
    layOut: function() {
      var canvas = Module['canvas'];
      if (document.fullscreenElement === canvas) return;
      var page = canvas.parentElement;
      var style = getComputedStyle(page);
      var view = document.documentElement;
      // The page stacks the canvas above its controls.
      var roomWidth = view.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      var roomHeight = view.clientHeight - (page.offsetHeight - canvas.offsetHeight);
      var asked = VelmoraCanvas.asked;
      var scale = Math.max(0, Math.min(1, roomWidth / asked.width, roomHeight / asked.height));
      canvas.style.width = Math.max(1, Math.floor(asked.width * scale)) + 'px';
      canvas.style.height = Math.max(1, Math.floor(asked.height * scale)) + 'px';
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

    // Follows the view (a phone turned, a browser resized, full screen and
    // back) with the canvas's layout, and the canvas's size on the screen
    // and the pixel ratio, which a change of zoom or of screen changes along
    // with the view, with the drawing buffer.
    watch: function() {
      var observer = new ResizeObserver(VelmoraCanvas.fit);
      observer.observe(Module['canvas']);
      var follow = function() {
        VelmoraCanvas.layOut();
        VelmoraCanvas.fit();
      };
      window.addEventListener('resize', follow);
      document.addEventListener('fullscreenchange', follow);
      __ATEXIT__.push(function() {
        observer.disconnect();
        window.removeEventListener('resize', follow);
        document.removeEventListener('fullscreenchange', follow);
      });
    },

    box: function() {
      return Module['canvas'].getBoundingClientRect();
    }
  },

  glutInitWindowSize__deps: ['$VelmoraCanvas'],
  glutInitWindowSize: function(width, height) {
    VelmoraCanvas.asked = {width: Math.max(1, width), height: Math.max(1, height)};
    VelmoraCanvas.layOut();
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
    if (document.fullscreenElement === Module['canvas']) {
      document.exitFullscreen();
    }
    VelmoraCanvas.layOut();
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
