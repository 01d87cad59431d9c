// The toolkit in a browser: the page's canvas is the window, and these are
// the GLUT calls velmora makes, for it. Emscripten's own GLUT sizes the
// canvas in device pixels (a window of 600 is 300 CSS pixels wide on a
// screen of pixel ratio 2), puts it in a box of its own for full screen and
// letterboxes it there, queues an extra frame after every request, and
// brings a general browser layer with it that weighs more than the program.
// Here a window's size is in the page's CSS pixels, the drawing buffer
// follows the canvas's size on the screen in device pixels, so lines stay
// one screen pixel thin, and the canvas itself goes full screen and fills
// it.
//
// The page lays the canvas out, as a tiling desktop lays out its windows:
// the size first asked for is the most it takes, scaled down to what the
// view has room for beside the page's controls, and it follows the view as
// it changes (a phone turned, a browser resized). A size asked for later
// only gives the canvas back to the page from full screen, as the program
// asks there for the size it had, which may no longer fit; a place asked
// for means nothing.
//
// Keys reach the program as GLUT gives them: F1 to F12, the arrows and the
// like through the special-key handler, characters through the keyboard
// handler; the browser keeps its own shortcuts (with Ctrl, Alt or Meta). Of
// the browser's defaults the page takes only F11's, which would put the
// whole page in full screen instead of the program's window. In full screen
// Escape is the way back to the page, as everywhere in a browser, not a key
// for the program. The mouse
// reaches the program from the canvas; touches are left to the browser, so
// a pinch on the canvas zooms the page.

var LibraryVelmoraGlut = {
  $VelmoraGlut__deps: ['$GL', '$handleException'],
  $VelmoraGlut: {
    displayMode: 0,
    startMs: 0,
    asked: {width: 300, height: 300},
    reshaped: false,
    handlers: {},
    listening: [],

    canvas: function() {
      return Module['canvas'];
    },

    // Calls a handler of the program's; an exit it makes ends the program
    // there, as it would on a desktop.
    run: function(call) {
      if (runtimeExited || ABORT) return;
      try {
        call();
      } catch (e) {
        handleException(e);
      }
    },

    key: function(name, key, x, y) {
      var handler = VelmoraGlut.handlers[name];
      if (!handler) return;
      VelmoraGlut.run(function() {
        {{{ makeDynCall('viii', 'handler') }}}(key, x, y);
      });
    },

    // GLUT's numbers for keys that are not characters.
    specialKeys: {
      'F1': 1, 'F2': 2, 'F3': 3, 'F4': 4, 'F5': 5, 'F6': 6, 'F7': 7, 'F8': 8, 'F9': 9, 'F10': 10, 'F11': 11,
      'F12': 12, 'ArrowLeft': 100, 'ArrowUp': 101, 'ArrowRight': 102, 'ArrowDown': 103, 'PageUp': 104,
      'PageDown': 105, 'Home': 106, 'End': 107, 'Insert': 108
    },
    characterKeys: {'Backspace': 8, 'Tab': 9, 'Enter': 13, 'Escape': 27, 'Delete': 127},

    onKeydown: function(event) {
      if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
      var key = event.key;
      if (key === 'Escape' && document.fullscreenElement) {
        event.preventDefault();
        document.exitFullscreen();
        return;
      }
      var position = VelmoraGlut.lastPointer;
      if (key in VelmoraGlut.specialKeys) {
        if (key === 'F11') event.preventDefault();
        VelmoraGlut.key('special', VelmoraGlut.specialKeys[key], position.x, position.y);
        return;
      }
      var code = key in VelmoraGlut.characterKeys ? VelmoraGlut.characterKeys[key] :
                 key.length === 1 ? key.charCodeAt(0) : -1;
      if (code >= 0 && code < 128) {
        VelmoraGlut.key('keyboard', code, position.x, position.y);
      }
    },

    lastPointer: {x: 0, y: 0},
    pointer: function(event) {
      var box = VelmoraGlut.canvas().getBoundingClientRect();
      VelmoraGlut.lastPointer = {x: Math.round(event.clientX - box.left), y: Math.round(event.clientY - box.top)};
      return VelmoraGlut.lastPointer;
    },
    buttons: 0,
    onMouse: function(event) {
      var at = VelmoraGlut.pointer(event);
      var down = event.type === 'mousedown';
      VelmoraGlut.buttons = down ? VelmoraGlut.buttons | (1 << event.button) : VelmoraGlut.buttons & ~(1 << event.button);
      if (event.button > 2) return;
      var handler = VelmoraGlut.handlers['mouse'];
      if (!handler) return;
      VelmoraGlut.run(function() {
        {{{ makeDynCall('viiii', 'handler') }}}(event.button, down ? 0 : 1, at.x, at.y);
      });
    },
    onMove: function(event) {
      var at = VelmoraGlut.pointer(event);
      var handler = VelmoraGlut.handlers[VelmoraGlut.buttons ? 'motion' : 'passiveMotion'];
      if (!handler) return;
      VelmoraGlut.run(function() {
        {{{ makeDynCall('vii', 'handler') }}}(at.x, at.y);
      });
    },

    listen: function(target, type, handler) {
      target.addEventListener(type, handler, true);
      VelmoraGlut.listening.push([target, type, handler]);
    },

    // What the page's buttons do: the key's own way into the program.
    press: function(name) {
      if (name === 'F11') VelmoraGlut.key('special', 11, 0, 0);
      else if (name === 'Escape') VelmoraGlut.key('keyboard', 27, 0, 0);
    },

    // The largest canvas of the asked shape, at most the asked size, that
    // the view has room for beside everything else on the page.
    layOut: function() {
      var canvas = VelmoraGlut.canvas();
      if (document.fullscreenElement === canvas) return;
      var page = canvas.parentElement;
      var style = getComputedStyle(page);
      var view = document.documentElement;
      // The page stacks the canvas above its controls.
      var roomWidth = view.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      var roomHeight = view.clientHeight - (page.offsetHeight - canvas.offsetHeight);
      var asked = VelmoraGlut.asked;
      var scale = Math.max(0, Math.min(1, roomWidth / asked.width, roomHeight / asked.height));
      canvas.style.width = Math.max(1, Math.floor(asked.width * scale)) + 'px';
      canvas.style.height = Math.max(1, Math.floor(asked.height * scale)) + 'px';
    },

    // Gives the drawing buffer the canvas's size on the screen, in device
    // pixels, and tells whether that changed it.
    size: function() {
      var canvas = VelmoraGlut.canvas();
      var box = canvas.getBoundingClientRect();
      var ratio = window.devicePixelRatio || 1;
      var width = Math.max(1, Math.round(box.width * ratio));
      var height = Math.max(1, Math.round(box.height * ratio));
      if (canvas.width === width && canvas.height === height) return false;
      canvas.width = width;
      canvas.height = height;
      return true;
    },

    // Sizes the drawing buffer and tells the program, which draws the new
    // size at once; the first time whatever the size.
    fit: function() {
      if (!VelmoraGlut.size() && VelmoraGlut.reshaped) return;
      VelmoraGlut.reshaped = true;
      var width = VelmoraGlut.canvas().width;
      var height = VelmoraGlut.canvas().height;
      var handler = VelmoraGlut.handlers['reshape'];
      if (handler) {
        VelmoraGlut.run(function() {
          {{{ makeDynCall('vii', 'handler') }}}(width, height);
        });
      }
    },

    // Follows the view (a phone turned, a browser resized, full screen and
    // back) with the canvas's layout, and the canvas's size on the screen
    // and the pixel ratio, which a change of zoom or of screen changes along
    // with the view, with the drawing buffer. Until the program ends.
    watch: function() {
      var observer = new ResizeObserver(VelmoraGlut.fit);
      observer.observe(VelmoraGlut.canvas());
      var follow = function() {
        VelmoraGlut.layOut();
        VelmoraGlut.fit();
      };
      VelmoraGlut.listen(window, 'resize', follow);
      VelmoraGlut.listen(document, 'fullscreenchange', follow);
      __ATEXIT__.push(function() {
        observer.disconnect();
        VelmoraGlut.listening.forEach(function(l) {
          l[0].removeEventListener(l[1], l[2], true);
        });
        delete Module['press'];
      });
    },

    box: function() {
      return VelmoraGlut.canvas().getBoundingClientRect();
    }
  },

  // The page's GL layer hears here of its context taken away and given back
  // (platform_web_gl.cpp). A context not back within ten seconds is said on
  // the page, and the program ends with onGiveUp.
  velmora_watch_context: function(onLost, onRestored, onGiveUp) {
    var canvas = VelmoraGlut.canvas();
    var giveUp = 0;
    VelmoraGlut.listen(canvas, 'webglcontextlost', function(event) {
      event.preventDefault();  // so the browser may give it back
      VelmoraGlut.run(function() { {{{ makeDynCall('v', 'onLost') }}}(); });
      if (!giveUp) {
        giveUp = setTimeout(function() {
          Module['pictureLost']();
          VelmoraGlut.run(function() { {{{ makeDynCall('v', 'onGiveUp') }}}(); });
        }, 10000);
      }
    });
    VelmoraGlut.listen(canvas, 'webglcontextrestored', function() {
      clearTimeout(giveUp);
      giveUp = 0;
      VelmoraGlut.run(function() { {{{ makeDynCall('v', 'onRestored') }}}(); });
    });
    __ATEXIT__.push(function() { clearTimeout(giveUp); });
  },

  // The program's WebAssembly is compiled at once, as the page is read, so
  // that its window and first frame come with the page's first paint, as a
  // page's own script's would. A browser that refuses to compile that much
  // at once on the page's thread (Chrome did, over 4 KB) compiles it in the
  // background, and a module it cannot compile at all is said from there.
  $velmoraInstantiate__postset: "Module['instantiateWasm'] = velmoraInstantiate;",
  $velmoraInstantiate: function(imports, receive) {
    var binary = getBinary(wasmBinaryFile);
    // Its base64 text would stay in memory as long as the page.
    wasmBinaryFile = null;
    var instance;
    try {
      instance = new WebAssembly.Instance(new WebAssembly.Module(binary), imports);
    } catch (refused) {
      WebAssembly.instantiate(binary, imports).then(function(result) { receive(result.instance); }, abort);
      return {};
    }
    receive(instance);
    return instance.exports;
  },

  // Every program starts the toolkit: what starts the program comes with it.
  glutInit__deps: ['$velmoraInstantiate'],
  glutInit: function(argcp, argv) {
    VelmoraGlut.startMs = performance.now();
    VelmoraGlut.listen(window, 'keydown', VelmoraGlut.onKeydown);
    var canvas = VelmoraGlut.canvas();
    VelmoraGlut.listen(canvas, 'mousedown', VelmoraGlut.onMouse);
    VelmoraGlut.listen(window, 'mouseup', VelmoraGlut.onMouse);
    VelmoraGlut.listen(canvas, 'mousemove', VelmoraGlut.onMove);
    Module['press'] = VelmoraGlut.press;
  },

  glutInitDisplayMode: function(mode) {
    VelmoraGlut.displayMode = mode;
  },

  glutInitWindowSize: function(width, height) {
    VelmoraGlut.asked = {width: Math.max(1, width), height: Math.max(1, height)};
    VelmoraGlut.layOut();
  },

  // A WebGL context for the canvas, whose front buffer is what the page
  // shows, so a swap has nothing to do. Without one the page says so, and the
  // program ends there, as a desktop program without a display does.
  glutCreateWindow__deps: ['$GL'],
  glutCreateWindow: function(title) {
    var mode = VelmoraGlut.displayMode;
    // At the size it is shown at from the start: a buffer resized once the
    // context has one is made anew.
    VelmoraGlut.size();
    var context = GL.createContext(VelmoraGlut.canvas(), {
      alpha: (mode & 0x0008 /* GLUT_ALPHA */) !== 0,
      depth: (mode & 0x0010 /* GLUT_DEPTH */) !== 0,
      stencil: (mode & 0x0020 /* GLUT_STENCIL */) !== 0,
      antialias: (mode & 0x0080 /* GLUT_MULTISAMPLE */) !== 0,
      majorVersion: 1
    });
    if (!context) {
      Module['missing']('WebGL');
      exit(1);
    }
    GL.makeContextCurrent(context);
    document.title = UTF8ToString(title);
    return 1;
  },

  glutDisplayFunc: function(func) { VelmoraGlut.handlers['display'] = func; },
  glutReshapeFunc: function(func) { VelmoraGlut.handlers['reshape'] = func; },
  glutMouseFunc: function(func) { VelmoraGlut.handlers['mouse'] = func; },
  glutKeyboardFunc: function(func) { VelmoraGlut.handlers['keyboard'] = func; },
  glutSpecialFunc: function(func) { VelmoraGlut.handlers['special'] = func; },
  glutPassiveMotionFunc: function(func) { VelmoraGlut.handlers['passiveMotion'] = func; },
  glutMotionFunc: function(func) { VelmoraGlut.handlers['motion'] = func; },

  glutSwapBuffers: function() {},

  glutGet: function(type) {
    switch (type) {
      case 100: /* GLUT_WINDOW_X */
        return Math.round(VelmoraGlut.box().left);
      case 101: /* GLUT_WINDOW_Y */
        return Math.round(VelmoraGlut.box().top);
      case 102: /* GLUT_WINDOW_WIDTH */
        return Math.round(VelmoraGlut.box().width);
      case 103: /* GLUT_WINDOW_HEIGHT */
        return Math.round(VelmoraGlut.box().height);
      // What a page can cover: the browser's view of it, the whole screen
      // in full screen.
      case 200: /* GLUT_SCREEN_WIDTH */
        return document.documentElement.clientWidth;
      case 201: /* GLUT_SCREEN_HEIGHT */
        return document.documentElement.clientHeight;
      case 700: /* GLUT_ELAPSED_TIME */
        return Math.round(performance.now() - VelmoraGlut.startMs);
      default:
        return 0;
    }
  },

  glutFullScreen: function() {
    var canvas = VelmoraGlut.canvas();
    if (document.fullscreenElement === canvas || !canvas.requestFullscreen) return;
    // Refused when the page has not been used yet, or in a frame that may
    // not go full screen: the canvas stays as it is.
    canvas.requestFullscreen({navigationUI: 'hide'}).catch(function(e) {
      console.warn('velmora: full screen refused: ' + e.message);
    });
  },

  glutReshapeWindow: function(width, height) {
    if (document.fullscreenElement === VelmoraGlut.canvas()) {
      document.exitFullscreen();
    }
    VelmoraGlut.layOut();
  },

  glutPositionWindow: function(x, y) {},

  // Frames come from the platform's armFrame and events from the listeners:
  // the browser's own loop is the main loop, and this returns to it.
  glutMainLoop: function() {
    VelmoraGlut.watch();
    throw 'unwind';
  },
};

// Every call here works on the toolkit's state.
autoAddDeps(LibraryVelmoraGlut, '$VelmoraGlut');
mergeInto(LibraryManager.library, LibraryVelmoraGlut);
