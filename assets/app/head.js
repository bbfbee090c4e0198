// Added to every page load before the interface renders. It defines nothing
// for other code: it replaces the animation-frame calls and adds listeners.
(() => {
  "use strict";
  if (window.__kestruneHead) return;
  window.__kestruneHead = true;

  // --- animation frames while hidden -----------------------------------------
  // A hidden page gets no frames at all, so code that waits for one (a
  // measurement, the end of an animation) would stall until the window shows
  // again. While hidden, frames come from timers instead; a callback that asks
  // for the next frame from inside a hidden frame waits HIDDEN_FRAME_MS, so an
  // animation loop costs one wake-up a second instead of a busy loop.
  const HIDDEN_FRAME_MS = 1000;
  const nativeRequest = window.requestAnimationFrame.bind(window);
  const nativeCancel = window.cancelAnimationFrame.bind(window);
  const pending = new Set();
  let inHiddenFrame = false;
  let lastHiddenFrame = -Infinity;

  window.requestAnimationFrame = (callback) => {
    if (document.visibilityState !== "hidden") return nativeRequest(callback);
    const since = performance.now() - lastHiddenFrame;
    const delay = inHiddenFrame || since < HIDDEN_FRAME_MS ? Math.max(0, HIDDEN_FRAME_MS - since) : 0;
    const id = setTimeout(() => {
      pending.delete(id);
      const now = performance.now();
      lastHiddenFrame = now;
      inHiddenFrame = true;
      try {
        callback(now);
      } finally {
        inHiddenFrame = false;
      }
    }, delay);
    pending.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    if (pending.delete(id)) clearTimeout(id);
    else nativeCancel(id);
  };

  // --- the built-in context menu ---------------------------------------------
  // Cancelled at the document, after the page's own handlers have seen it.
  document.addEventListener("contextmenu", (e) => e.preventDefault());

  // --- menus and popovers stay inside the window ------------------------------
  // One rule for every popup, whoever placed it: it stays MARGIN inside the
  // window, or inside the modal that holds it; one that would run past an
  // edge opens to the other side of its anchor (or slides, for the profile
  // card), and one taller than the room is capped to it and scrolls. The cap
  // is handed to the stylesheet as --popup-room, which each popup's own
  // max-height is bounded by.
  const MARGIN = 8;
  const POPUPS = ".context-menu, .user-popover, .mention-popup, .status-popover, .transfer-popover, .emoji-picker";
  const applied = new WeakMap();  // element -> [dx, dy] this script set last

  function axis(start, size, low, high, slide) {
    let d = 0;
    if (start + size > high - MARGIN) d = slide ? high - MARGIN - start - size : -size;
    if (start + d < low + MARGIN) d = low + MARGIN - start;
    return d;
  }

  function setStyle(el, name, value) {
    if (el.style.getPropertyValue(name) !== value) el.style.setProperty(name, value);
  }

  function fit(el) {
    if (el.classList.contains("context-submenu")) return;
    const holder = el.closest(".modal");
    const area = holder ? holder.getBoundingClientRect()
                        : { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    setStyle(el, "--popup-room", `${Math.max(0, area.bottom - area.top - 2 * MARGIN)}px`);
    // A capped list scrolls; one that fits keeps its overflow (a submenu
    // hangs out of its menu).
    setStyle(el, "overflow-y", el.scrollHeight > el.clientHeight + 1 ? "auto" : "");
    const slide = el.classList.contains("user-popover");
    const last = el.style.translate !== "" ? applied.get(el) || [0, 0] : [0, 0];
    const box = el.getBoundingClientRect();
    const left = box.left - last[0];
    const top = box.top - last[1];
    const dy = axis(top, box.height, area.top, area.bottom, slide);
    const dx = axis(left, box.width, area.left, area.right, slide);
    const nonZero = dx !== 0 || dy !== 0;
    if (dx === last[0] && dy === last[1] && (el.style.translate !== "") === nonZero) return;
    applied.set(el, [dx, dy]);
    el.style.translate = nonZero ? `${dx}px ${dy}px` : "";
  }

  function fitAll() {
    for (const el of document.querySelectorAll(POPUPS)) fit(el);
  }

  // Text typed into an editable element (each key in the composer) places
  // no popup: the document is not searched for one.
  const mayPlace = (record) => !record.target.isContentEditable;
  function observe() {
    new MutationObserver((records) => {
      if (records.some(mayPlace)) fitAll();
    }).observe(document.body, {
      subtree: true, childList: true, attributes: true, attributeFilter: ["style"],
    });
    fitAll();
  }
  if (document.body) observe();
  else document.addEventListener("DOMContentLoaded", observe, { once: true });
  window.addEventListener("resize", fitAll);

  // --- animations are left to the stylesheets --------------------------------
  // Nothing here asks for the page's animations (getAnimations): once a
  // script has held a CSS animation's object, WebKit keeps what it built for
  // it (tens of KB) after the animation ended and its element went, and the
  // pulses start and stop with every message and speaking mark.

  // --- the mouse wheel steps sliders -----------------------------------------
  const NOTCH = 40;
  const THROUGH_MS = 400;
  let lastPageWheel = -Infinity;
  let accumulated = 0;
  let accumulatedSlider = null;

  const number = (text, fallback) => {
    const v = parseFloat(text);
    return Number.isFinite(v) ? v : fallback;
  };

  window.addEventListener("wheel", (e) => {
    const slider = e.target instanceof Element ? e.target.closest('input[type="range"]') : null;
    const now = performance.now();
    if (!slider || slider.disabled || now - lastPageWheel < THROUGH_MS) {
      lastPageWheel = now;
      return;
    }
    e.preventDefault();
    const d = e.deltaMode === WheelEvent.DOM_DELTA_PIXEL ? e.deltaY : e.deltaY * NOTCH;
    if (d === 0) return;
    if (slider !== accumulatedSlider || Math.sign(d) !== Math.sign(accumulated)) {
      accumulatedSlider = slider;
      accumulated = 0;
    }
    accumulated += d;
    if (Math.abs(accumulated) < NOTCH) return;
    accumulated = 0;
    const min = number(slider.min, 0);
    const max = number(slider.max, 100);
    let step = number(slider.step, 1);
    if (step === 0) step = 1;
    const value = number(slider.value, min);
    const next = Math.min(max, Math.max(min, d < 0 ? value + step : value - step));
    if (next === value) return;
    slider.value = String(next);
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    slider.dispatchEvent(new Event("change", { bubbles: true }));
  }, { passive: false });
})();
