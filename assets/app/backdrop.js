// The glass look's blur behind a modal, for a page drawn on the CPU: there a
// CSS blur is redone by every repaint over it (each frame of a fade, each step
// of a glow behind), so once the modal is in place the window takes a picture
// of what lies behind it, blurs it once, and the backdrop shows that still
// picture while the panels drop their own blur. The modal waits unseen for
// the picture (a few tens of milliseconds) rather than paint one frame under
// the live blur, which alone would cost more; without an answer in WAIT_MS,
// and after the window is resized or its scale changes, the live blur shows.
// What changes behind the modal meanwhile stays as pictured.
(() => {
  "use strict";
  const native = window.webkit?.messageHandlers?.kestruneBackdrop;
  if (!native) return;  // drawn on a GPU: the backdrop filter does it live
  const MODAL = ".app[data-glass] .modal-backdrop:not(.lightbox-backdrop)";
  let serial = 0;
  const WAIT_MS = 250;
  let current = null;  // {backdrop, app, id, pictured, wait}
  const stopWaiting = () => {
    if (!current?.wait) return;
    clearTimeout(current.wait);
    current.wait = 0;
    current.app?.removeAttribute("data-backdrop-wait");
  };

  const unshow = () => {
    stopWaiting();
    if (!current?.pictured) return;
    current.pictured = false;
    current.backdrop.style.removeProperty("--backdrop-picture");
    current.app?.removeAttribute("data-backdrop-picture");  // the backdrop may be gone
  };
  const check = () => {
    const backdrop = document.querySelector(MODAL);
    if (current?.backdrop === backdrop) return;
    if (current) {
      unshow();
      native.postMessage(false);
      current = null;
    }
    if (!backdrop) return;
    current = {backdrop, app: backdrop.closest(".app"), id: ++serial, pictured: false, wait: 0};
    current.app?.setAttribute("data-backdrop-wait", "");
    current.wait = setTimeout(stopWaiting, WAIT_MS);
    const box = backdrop.getBoundingClientRect();
    const blur = parseFloat(getComputedStyle(backdrop).getPropertyValue("--glass-blur"));
    native.postMessage({
      id: current.id, x: box.left, y: box.top, w: box.width, h: box.height,
      vw: innerWidth, vh: innerHeight, blur: blur > 0 ? blur : 0,
    });
  };
  // The window's answer: shown once decoded, so the swap is one frame.
  window.kestruneBackdropPicture = (id, url) => {
    const shot = current;
    if (shot?.id !== id) return;
    const image = new Image();
    image.src = url;
    image.decode().then(() => {
      if (current !== shot || shot.id !== id) return;
      shot.pictured = true;
      shot.backdrop.style.setProperty("--backdrop-picture", `url("${url}")`);
      shot.app?.setAttribute("data-backdrop-picture", "");
      stopWaiting();
    }, stopWaiting);
  };
  // A new size or scale: the picture no longer fits; a late answer is ignored.
  const stale = () => {
    if (!current) return;
    unshow();
    current.id = ++serial;
  };
  addEventListener("resize", stale);
  const watchScale = () => {
    matchMedia(`(resolution: ${devicePixelRatio}dppx)`).addEventListener("change", () => {
      stale();
      watchScale();
    }, {once: true});
  };
  watchScale();
  new MutationObserver(check).observe(document.documentElement, {childList: true, subtree: true});
  check();
})();
