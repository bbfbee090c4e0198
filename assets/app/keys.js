// Typing anywhere in the window: a printable key moves the focus to the
// soundboard search (while only its panel is open) or to the chat composer;
// Escape reaches an open message edit after its box lost the focus. The key
// event is never cancelled, so the character lands where the focus went. A
// box the focus left keeps no blinking caret.
(() => {
  "use strict";
  const BACKDROPS = ".modal-backdrop, .context-backdrop";
  const typingIn = (el) =>
    !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);

  // The Escape handed to the edit box bubbles back up to this listener: it is
  // let through once, or it would be handed on again without end.
  let handing = false;

  window.addEventListener("keydown", (e) => {
    if (handing || e.ctrlKey || e.metaKey || e.altKey) return;
    const focused = document.activeElement;
    if (e.key === "Escape") {
      const edit = document.querySelector(".edit-form textarea");
      if (edit && !typingIn(focused) && !document.querySelector(BACKDROPS)) {
        handing = true;
        try {
          edit.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true }));
        } finally {
          handing = false;
        }
      }
      return;
    }
    if (e.key.length !== 1) return;
    if (typingIn(focused)) return;
    const backdrops = document.querySelectorAll(BACKDROPS).length;
    const search = document.querySelector(".soundboard-search input");
    if (search && backdrops === 1) {
      search.focus();
      return;
    }
    if (backdrops > 0) return;
    const composer = document.querySelector(".chat-input");
    if (!composer) return;
    if (composer.isContentEditable && window.kestruneChat) window.kestruneChat.focusEnd();
    else composer.focus();
  });

  // A click on chrome that takes no selection (user-select: none) moves the
  // focus off a text box but leaves the document's caret in it, where WebKit
  // goes on blinking it, a repaint every 0.6 s for a box that takes no keys.
  // The box keeps its own caret place for when the focus comes back; the
  // window merely losing the focus keeps the box focused and is left alone.
  document.addEventListener("focusout", (e) => {
    const box = e.target;
    if (!typingIn(box)) return;
    setTimeout(() => {
      const focused = document.activeElement;
      if (focused === box || typingIn(focused)) return;
      const selection = getSelection();
      if (selection.type !== "Caret") return;
      const at = selection.anchorNode.childNodes[selection.anchorOffset] || selection.anchorNode;
      if (box.contains(at)) selection.removeAllRanges();
    }, 0);
  }, true);
})();
