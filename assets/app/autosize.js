// Multi-line text boxes as tall as their content. Measured only when
// something can have changed: typing (input), a new or resized box (a
// ResizeObserver, a MutationObserver for boxes added, and values the
// program sets), so an idle window does no work at all.
(() => {
  "use strict";
  const SELECTOR = "textarea.chat-input, textarea.text-input";
  const resize = (box) => {
    if (box.dataset.kestruneAutosizeValue === box.value) return;
    box.dataset.kestruneAutosizeValue = box.value;
    box.style.height = "auto";
    box.style.height = box.scrollHeight + "px";
  };
  const watched = new WeakSet();
  const sizes = new ResizeObserver((entries) => {
    for (const entry of entries) {
      // A width change rewraps the text: measure again.
      delete entry.target.dataset.kestruneAutosizeValue;
      resize(entry.target);
    }
  });
  let queued = false;
  // Runs once per batch of changes, on the next frame.
  window.kestruneAutosizeTick = () => {
    queued = false;
    for (const box of document.querySelectorAll(SELECTOR)) {
      if (!watched.has(box)) {
        watched.add(box);
        sizes.observe(box);
      }
      resize(box);
    }
  };
  const schedule = () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(window.kestruneAutosizeTick);
  };
  document.addEventListener("input", (e) => {
    if (e.target instanceof HTMLTextAreaElement && e.target.matches(SELECTOR)) resize(e.target);
  }, true);
  // Boxes that appear, and text the program puts into one. Text typed into
  // an editable element (the chat composer) holds no box: its changes, one
  // a key, are passed over without a frame's work.
  const mayHoldBox = (node) => node.nodeType === Node.ELEMENT_NODE && !node.isContentEditable;
  const matters = (record) => {
    const target = record.target;
    if (target instanceof HTMLTextAreaElement || target.parentNode instanceof HTMLTextAreaElement) return true;
    if (record.type !== "childList" || target.isContentEditable) return false;
    for (const node of record.addedNodes) if (mayHoldBox(node)) return true;
    return false;
  };
  new MutationObserver((records) => {
    if (!queued && records.some(matters)) schedule();
  }).observe(document.documentElement, {
    childList: true, subtree: true, characterData: true,
  });
  // A value the program sets changes no markup: measure after it as well.
  const value = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
  Object.defineProperty(HTMLTextAreaElement.prototype, "value", {
    ...value,
    set(v) {
      value.set.call(this, v);
      schedule();
    },
  });
  schedule();
})();
