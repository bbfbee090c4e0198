// The glass look's blur behind a modal, for a page drawn on the CPU: there a
// CSS blur is redone by every repaint over it (each frame of a fade, each step
// of a glow behind), so the window takes a picture of what lies behind the
// modal, blurs it once, and the backdrop shows that still picture while the
// panels drop their own blur. The page asks for it when the modal's opener is
// pressed, or else as soon as the modal is in its tree, before anything draws
// it, and waits for the answer (about ten milliseconds): the window's last
// frame is then the page without the modal, and the modal's first frame
// already shows its picture. Without an answer the live blur shows.
//
// When the look of what lies behind changes (the theme and its colours, the
// fonts, the window's size, the zoom, the scale) the picture is taken again
// once the change has rested for SETTLE_MS and no button is held, so that a
// slider dragged costs one picture, not one a step; the old picture shows
// until then. A retake hides the modal for the frame pictured, so the window
// holds its screen still meanwhile; so does a modal already on screen when the
// glass look comes on. Anything else that changes behind the modal stays as
// pictured.
(() => {
  "use strict";
  const native = window.webkit?.messageHandlers?.kestruneBackdrop;
  if (!native) return;  // drawn on a GPU: the backdrop filter does it live
  // The picture goes into a canvas that the stylesheet paints: drawn at once,
  // with no image to load and decode first. Without one the live blur shows.
  if (!document.getCSSCanvasContext || !Uint8Array.fromBase64) return;
  const {PagePath} = window.kestrunePageProtocol;
  const MODAL = ".app[data-glass] .modal-backdrop:not(.lightbox-backdrop)";
  // A retake waits this long at most for the frames without the modal.
  const WAIT_MS = 250;
  const SETTLE_MS = 150;
  // Two canvases in turn, so that each picture has a name of its own.
  const CANVASES = ["kestrune-backdrop-0", "kestrune-backdrop-1"];
  let serial = 0;
  // {backdrop, app, asked, pictured, wait, held, look, settle, watch}
  let current = null;
  // The backdrops met before: one of them may be on screen already (the app
  // took a glass theme while its modal was open).
  const met = new WeakSet();

  // What a picture of the page behind shows, as far as it is followed: the
  // theme's name and variables, the font rules beside the app, the viewport.
  const lookOf = (app) => [
    app.getAttribute("data-theme"), app.getAttribute("style"),
    ...Array.from(app.parentElement?.querySelectorAll(":scope > style") ?? [], (s) => s.textContent),
    innerWidth, innerHeight, devicePixelRatio,
  ].join("\n");
  // Once the frame after the next one has begun: the window holds the next.
  const afterFrames = (then) =>
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(then, 0)));

  const letGo = (shot) => {
    if (!shot.held) return;
    shot.held = false;
    native.postMessage({hold: false});
  };
  const stopWaiting = (shot) => {
    if (!shot.wait) return;
    clearTimeout(shot.wait);
    shot.wait = 0;
    shot.app?.removeAttribute("data-backdrop-wait");
    // The screen goes on once it has the modal back.
    if (shot.held) afterFrames(() => letGo(shot));
  };
  const unshow = (shot) => {
    shot.pictured = false;
    shot.backdrop.style.removeProperty("--backdrop-picture");
    shot.app?.removeAttribute("data-backdrop-picture");  // the backdrop may be gone
  };
  // No picture (or no frames for a retake in time): the live blur shows what
  // lies behind now.
  const giveUp = (shot) => {
    unshow(shot);
    stopWaiting(shot);
  };

  // The picture behind a shot's backdrop (its box, its blur), the look it
  // shows noted.
  const ask = (shot, then) => {
    const box = shot.backdrop.getBoundingClientRect();
    const blur = parseFloat(getComputedStyle(shot.backdrop).getPropertyValue("--glass-blur"));
    shot.look = shot.app ? lookOf(shot.app) : "";
    return question(box, blur, then);
  };
  // The window's picture of what its last frame shows in `box`, as image
  // data, or null. Without `then` it is waited for: the modal's first frame
  // has it. With `then`, which it is handed to, the page goes on meanwhile: a
  // retake gives up after WAIT_MS, and its modal shows again, however slow
  // the window is.
  const question = (box, blur, then) => {
    const request = new XMLHttpRequest();
    const read = () => {
      try {
        if (request.status !== 200) return null;
        const {width, height, rgba} = JSON.parse(request.responseText);
        return new ImageData(new Uint8ClampedArray(Uint8Array.fromBase64(rgba).buffer), width, height);
      } catch (_) {
        return null;  // an answer that does not read
      }
    };
    try {
      request.open("POST", PagePath.backdrop_picture, !!then);
      if (then) request.onloadend = () => then(read());
      request.send(JSON.stringify({
        x: box.left, y: box.top, w: box.width, h: box.height,
        vw: innerWidth, vh: innerHeight, blur: blur > 0 ? blur : 0,
      }));
    } catch (_) {
      return null;  // no window to ask: the page is unloading
    }
    return then ? null : read();
  };

  // A modal opened by a press of its opener: at the press the window's last
  // frame is the page the modal will cover, so its picture is taken then,
  // while the button is down, and not on the click's way to the modal's first
  // frame. The modal takes it only if it covers the same box with the same
  // blur and look, and only soon after the press; opened by a key it asks as
  // it enters the tree, as before.
  const {PageAttribute} = window.kestrunePageProtocol;
  const EARLY_MS = 1000;
  let early = null;  // {at, box, blur, look, picture}
  addEventListener("pointerdown", (e) => {
    early = null;
    const opener = e.button === 0 && e.target instanceof Element ?
        e.target.closest(`[${PageAttribute.opens_modal}]`) : null;
    const app = opener?.closest(".app[data-glass]");
    if (!app || current) return;
    // Where a modal's backdrop goes: fixed, below the title bar.
    const style = getComputedStyle(app);
    const top = parseFloat(style.getPropertyValue("--titlebar-h"));
    if (!Number.isFinite(top)) return;
    const box = {left: 0, top, width: innerWidth, height: innerHeight - top};
    const blur = parseFloat(style.getPropertyValue("--glass-blur"));
    const picture = question(box, blur);
    if (!picture) return;
    early = {at: performance.now(), box, blur, look: lookOf(app), picture};
    // A key pressed before the modal comes drops it; heard only while a picture waits.
    addEventListener("keydown", forgetEarly, {capture: true, passive: true, once: true});
  }, {capture: true, passive: true});
  function forgetEarly() {
    early = null;
    removeEventListener("keydown", forgetEarly, true);
  }
  // The picture asked for at the press, if it is in and shows this modal's page behind.
  const takeEarly = (shot) => {
    const e = early;
    forgetEarly();
    if (!e?.picture || !shot.app || performance.now() - e.at > EARLY_MS) return null;
    const box = shot.backdrop.getBoundingClientRect();
    const blur = parseFloat(getComputedStyle(shot.backdrop).getPropertyValue("--glass-blur"));
    const look = lookOf(shot.app);
    if (box.left !== e.box.left || box.top !== e.box.top || box.width !== e.box.width ||
        box.height !== e.box.height || !(blur === e.blur || (!(blur > 0) && !(e.blur > 0))) || look !== e.look)
      return null;
    shot.look = look;
    return e.picture;
  };
  const show = (shot, picture) => {
    const name = CANVASES[++serial % CANVASES.length];
    document.getCSSCanvasContext("2d", name, picture.width, picture.height).putImageData(picture, 0, 0);
    shot.pictured = true;
    shot.backdrop.style.setProperty("--backdrop-picture", `-webkit-canvas(${name})`);
    shot.app?.setAttribute("data-backdrop-picture", "");
  };
  // The modal unseen for a retake; without a picture in time, the live blur.
  const hide = (shot) => {
    shot.app?.setAttribute("data-backdrop-wait", "");
    shot.wait = setTimeout(() => giveUp(shot), WAIT_MS);
  };
  // The modal is on screen: hidden for the frame pictured, the screen held.
  const takeAgain = (shot) => {
    // The hold reaches the window before the frame without the modal does.
    shot.held = true;
    native.postMessage({hold: true});
    hide(shot);
    afterFrames(() => {
      if (current !== shot || !shot.wait) return;
      const asked = ++shot.asked;  // a late answer to an earlier question is ignored
      ask(shot, (picture) => {
        if (current !== shot || shot.asked !== asked) return;
        // Late, after the live blur showed, it is still the page behind.
        if (picture)
          show(shot, picture);
        else
          unshow(shot);
        stopWaiting(shot);
      });
    });
  };
  // A button held down: a drag goes on, however still for the moment.
  let pressed = 0;
  addEventListener("pointerdown", (e) => { pressed = e.buttons; }, {capture: true, passive: true});
  addEventListener("pointerup", (e) => { pressed = e.buttons; }, {capture: true, passive: true});
  // A button let go outside the window shows in the next move.
  addEventListener("pointermove", (e) => { pressed = e.buttons; }, {capture: true, passive: true});
  addEventListener("pointercancel", () => { pressed = 0; }, true);
  const retake = (shot) => {
    shot.settle = 0;
    if (current !== shot || !shot.app) return;
    if (shot.wait || pressed) {
      shot.settle = setTimeout(() => retake(shot), SETTLE_MS);  // one question at a time
      return;
    }
    if (lookOf(shot.app) !== shot.look) takeAgain(shot);
  };
  const changed = () => {
    const shot = current;
    if (!shot?.app || lookOf(shot.app) === shot.look) return;
    clearTimeout(shot.settle);
    shot.settle = setTimeout(() => retake(shot), SETTLE_MS);
  };

  const check = () => {
    const backdrop = document.querySelector(MODAL);
    const shown = backdrop && met.has(backdrop);
    for (const each of document.querySelectorAll(".modal-backdrop")) met.add(each);
    if (current?.backdrop === backdrop) {
      changed();
      return;
    }
    if (current) {
      const shot = current;
      current = null;
      clearTimeout(shot.settle);
      clearTimeout(shot.wait);
      shot.watch?.disconnect();
      unshow(shot);
      shot.app?.removeAttribute("data-backdrop-wait");
      native.postMessage(false);  // lets go of the screen too
      // Nothing kept while no modal shows.
      for (const name of CANVASES) document.getCSSCanvasContext("2d", name, 1, 1);
    }
    if (!backdrop) return;
    const shot = {backdrop, app: backdrop.closest(".app"), asked: 0, pictured: false, wait: 0, held: false,
                  look: "", settle: 0, watch: null};
    current = shot;
    if (shot.app) {
      shot.look = lookOf(shot.app);
      shot.watch = new MutationObserver(changed);
      shot.watch.observe(shot.app, {attributes: true, attributeFilter: ["style", "data-theme"]});
      if (shot.app.parentElement)
        shot.watch.observe(shot.app.parentElement, {characterData: true, subtree: true});
    }
    if (shown) {
      takeAgain(shot);
    } else {
      // The window's last frame is the page before the modal: asked at once.
      const picture = takeEarly(shot) ?? ask(shot);
      if (picture) show(shot, picture);
    }
  };
  addEventListener("resize", changed);
  const watchScale = () => {
    matchMedia(`(resolution: ${devicePixelRatio}dppx)`).addEventListener("change", () => {
      changed();
      watchScale();
    }, {once: true});
  };
  watchScale();
  // A modal comes or goes as an element; text typed into an editable element
  // (the composer, each key) brings none.
  const element = (node) => node.nodeType === Node.ELEMENT_NODE;
  const mayMove = (r) => r.type === "attributes" || (!r.target.isContentEditable &&
      (Array.prototype.some.call(r.addedNodes, element) || Array.prototype.some.call(r.removedNodes, element)));
  new MutationObserver((records) => {
    if (records.some(mayMove)) check();
  }).observe(document.documentElement,
      {childList: true, subtree: true, attributes: true, attributeFilter: ["data-glass"]});
  // A page built again (its web process ended) may show its modal already.
  for (const each of document.querySelectorAll(".modal-backdrop")) met.add(each);
  check();
})();
