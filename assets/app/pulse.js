// The unread dots' glow, stepped by a timer where the web view draws on the
// CPU. A CSS animation there keeps WebKit's refresh ticking sixty times a
// second for a change five times a second, and dots that turned unread at
// different moments step at different moments, each step a frame of its own.
// Here one timer sets the step on every dot at once (data-breath, 0 to 7 of
// the 1.6 s cycle; the stylesheet turns it into the opacity) and sleeps until
// the next step. It stops while no dot is on the page and while the window
// holds its animations (hidden, or the window shell's "window-inactive").
// Composited, the stylesheet's own smooth animation runs and this does nothing.
(() => {
  "use strict";
  if (window.__kestrunePulse) return;
  window.__kestrunePulse = true;
  if (matchMedia("(-webkit-transform-3d)").matches) return;

  const STEPS = 8;
  const CYCLE_MS = 1600;
  const STEP_MS = CYCLE_MS / STEPS;
  const root = document.documentElement;
  const dots = document.getElementsByClassName("unread-dot");  // live: no query per step
  let timer = 0;

  const held = () => document.visibilityState === "hidden" || root.classList.contains("window-inactive");
  // The step of the cycle now, on one clock for every dot.
  const stepNow = () => String(Math.floor(performance.now() / STEP_MS) % STEPS);

  function step() {
    timer = 0;
    if (held() || dots.length === 0) return;
    const s = stepNow();
    for (const dot of dots) if (dot.dataset.breath !== s) dot.dataset.breath = s;
    timer = setTimeout(step, STEP_MS - (performance.now() % STEP_MS) + 1);
  }
  function wake() {
    if (!timer) step();
  }

  // The stylesheet drops the CSS animation only once this script runs.
  root.dataset.breathStepped = "";
  // Dots come and go with the tree; the window shell toggles the hold on the root.
  // Text typed into an editable element (each key in the composer) brings no dot.
  new MutationObserver((records) => {
    if (!timer && records.some((r) => r.type === "attributes" || !r.target.isContentEditable)) step();
  }).observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
  document.addEventListener("visibilitychange", wake);
  wake();
})();
