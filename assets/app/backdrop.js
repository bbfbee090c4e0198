// The glass look's blur behind a modal, for a page drawn on the CPU: there a
// CSS blur is redone by every repaint over it (each frame of a fade, each step
// of a glow behind), so once the modal is in place the window takes a picture
// of what lies behind it, blurs it once, and the backdrop shows that still
// picture while the panels drop their own blur. The modal waits unseen for
// the picture (a few tens of milliseconds) rather than paint one frame under
// the live blur, which alone would cost more; without an answer in WAIT_MS
// the live blur shows.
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
  const MODAL = ".app[data-glass] .modal-backdrop:not(.lightbox-backdrop)";
  const WAIT_MS = 250;
  const SETTLE_MS = 150;
  let serial = 0;
  // {backdrop, app, id, pictured, wait, held, look, settle, watch}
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
  // No picture came in time: the live blur shows what lies behind now.
  const giveUp = (shot) => {
    unshow(shot);
    stopWaiting(shot);
  };

  // The modal unseen, the window asked for the page behind it.
  const ask = (shot) => {
    const box = shot.backdrop.getBoundingClientRect();
    const blur = parseFloat(getComputedStyle(shot.backdrop).getPropertyValue("--glass-blur"));
    shot.look = shot.app ? lookOf(shot.app) : "";
    native.postMessage({
      id: shot.id, x: box.left, y: box.top, w: box.width, h: box.height,
      vw: innerWidth, vh: innerHeight, blur: blur > 0 ? blur : 0,
    });
  };
  const hide = (shot) => {
    shot.id = ++serial;  // a late answer to an earlier question is ignored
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
      if (current === shot && shot.wait) ask(shot);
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
    }
    if (!backdrop) return;
    const shot = {backdrop, app: backdrop.closest(".app"), id: 0, pictured: false, wait: 0, held: false,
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
      hide(shot);
      ask(shot);
    }
  };
  const api = {
    // The window's answer: shown once decoded, so the swap is one frame.
    picture(id, url) {
      const shot = current;
      if (shot?.id !== id) return;
      const image = new Image();
      image.src = url;
      image.decode().then(() => {
        if (current !== shot || shot.id !== id) return;
        shot.pictured = true;
        shot.backdrop.style.setProperty("--backdrop-picture", `url("${url}")`);
        shot.app?.setAttribute("data-backdrop-picture", "");
        stopWaiting(shot);
      }, () => {
        if (current === shot && shot.id === id) giveUp(shot);
      });
    },
  };
  window.kestrunePageProtocol.verify(window.kestrunePageProtocol.PageApi.backdrop, api);
  window.kestruneBackdrop = api;
  addEventListener("resize", changed);
  const watchScale = () => {
    matchMedia(`(resolution: ${devicePixelRatio}dppx)`).addEventListener("change", () => {
      changed();
      watchScale();
    }, {once: true});
  };
  watchScale();
  new MutationObserver(check).observe(document.documentElement,
      {childList: true, subtree: true, attributes: true, attributeFilter: ["data-glass"]});
  // A page built again (its web process ended) may show its modal already.
  for (const each of document.querySelectorAll(".modal-backdrop")) met.add(each);
  check();
})();
