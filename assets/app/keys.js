// Typing anywhere in the window: a printable key moves the focus to the
// soundboard search (while only its panel is open) or to the chat composer;
// Escape reaches an open message edit after its box lost the focus. The key
// event is never cancelled, so the character lands where the focus went.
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
})();
