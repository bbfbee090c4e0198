// Multi-line text boxes as tall as their content. Measured only when
// something can have changed: typing (input), a new or resized box (a
// ResizeObserver, a MutationObserver for boxes added, and values the
// program sets), so an idle window does no work at all. Text is watched in
// the boxes alone: a key typed into the editable composer (a change of its
// text node) brings this script no record at all.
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
  // The boxes' own text, which the program may edit.
  const texts = new MutationObserver(() => schedule());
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
        texts.observe(box, { childList: true, subtree: true, characterData: true });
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
  // Boxes that appear (the document's elements added), and text the program
  // puts into a box it has (each box's own text, watched once it is met).
  // An element added to an editable one (the composer's line break) holds
  // no box.
  const mayHoldBox = (node) => node.nodeType === Node.ELEMENT_NODE && !node.isContentEditable;
  const added = (record) => {
    if (record.target instanceof HTMLTextAreaElement || record.target.isContentEditable) return false;
    for (const node of record.addedNodes) if (mayHoldBox(node)) return true;
    return false;
  };
  new MutationObserver((records) => {
    if (!queued && records.some(added)) schedule();
  }).observe(document.documentElement, { childList: true, subtree: true });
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
