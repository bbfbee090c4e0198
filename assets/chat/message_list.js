// The message list's hold on its bottom. While the reader has not scrolled
// away from the newest message, the list stays at its very end (its bottom
// padding included) whatever changes its height: its own box resizing (the
// composer grows, the window changes) or a row growing or shrinking after it
// was laid out (an image or a sticker decoded, a font swapped in, a link
// preview or a reaction bar added). Run when a list mounts: it installs the
// hold once per list element, and the native side tells the list's hold
// through window.kestruneMessageList (its functions are in the page protocol).
(() => {
  "use strict";
  const { PageElement } = window.kestrunePageProtocol;
  const id = PageElement.chat_messages;
  const current = () => document.getElementById(id);
  if (!window.kestruneMessageList) {
    const listApi = {
      // A list whose hold is not installed yet goes to its end all the same.
      toBottom(smooth) {
        const l = current();
        if (l && l.__kpin) l.__kpin.toBottom(smooth);
        else if (l) l.scrollTop = l.scrollHeight;
        return true;
      },
      follow() { current()?.__kpin?.follow(); },
      release() { current()?.__kpin?.release(); },
    };
    window.kestrunePageProtocol.verify(window.kestrunePageProtocol.PageApi.message_list, listApi);
    window.kestruneMessageList = listApi;
  }
  const list = current();
  if (!list || list.__kpin) return;
  const gap = () => list.scrollHeight - list.scrollTop - list.clientHeight;
  // Within this of the end, the list still counts as at its bottom (the
  // native side follows new messages from as far).
  const NEAR = 80;
  let pinned = true;     // keep the list at its end
  let released = false;  // sent elsewhere (a jump): pinned again only back at the very end
  let gliding = false;   // a smooth scroll to the end is under way
  let width = list.clientWidth, height = list.clientHeight;

  // Only when short of the end: a write of scrollTop costs a scroll and a
  // layout even where it moves nothing (a row that came in was followed
  // already, a size that changed left the end where it was).
  const place = () => { if (gap() > 0.5) list.scrollTop = list.scrollHeight; };
  // A change of height while gliding ends the glide at once: a smooth scroll
  // aimed at the old end would stop short of the new one.
  const hold = () => {
    if (!pinned) return;
    gliding = false;
    place();
  };

  // Only the reader leaves the bottom: a scroll of theirs (the wheel, the
  // keys, a finger, the scroll bar dragged) ends the hold. The page's own
  // scrolls (rows kept in place as the list changes) can come after a row
  // grew and find the list short of its end; they say nothing of the reader.
  // The wheel and the keys leave it at once: their scroll can be drawn
  // before their event is handled.
  let handled = -Infinity, pressed = false;
  const READER_MS = 1000;  // a wheel's smooth scroll goes on after its event
  const theirs = () => pressed || performance.now() - handled < READER_MS;
  const leave = () => {
    if (list.scrollTop <= 0) return;
    pinned = false;
    gliding = false;
  };
  const UP_KEYS = new Set(["ArrowUp", "PageUp", "Home"]);
  list.addEventListener("wheel", (e) => { handled = performance.now(); if (e.deltaY < 0) leave(); }, { passive: true });
  list.addEventListener("keydown", (e) => { handled = performance.now(); if (UP_KEYS.has(e.key)) leave(); }, { passive: true });
  list.addEventListener("touchmove", () => { handled = performance.now(); gliding = false; }, { passive: true });
  list.addEventListener("pointerdown", () => { pressed = true; }, { passive: true });
  window.addEventListener("pointerup", () => { pressed = false; }, { passive: true });
  window.addEventListener("pointercancel", () => { pressed = false; }, { passive: true });

  list.addEventListener("scroll", () => {
    const left = gap();
    if (left <= 1) {
      // At the very end, from wherever: held again.
      gliding = false;
      released = false;
      pinned = true;
    } else if (!gliding && !released && theirs() &&
               list.clientWidth === width && list.clientHeight === height) {
      pinned = left < NEAR;
    }
  }, { passive: true });

  const sizes = new ResizeObserver((entries) => {
    for (const e of entries)
      if (e.target === list) { width = list.clientWidth; height = list.clientHeight; }
    hold();
  });
  const watch = (node) => { if (node.nodeType === Node.ELEMENT_NODE) sizes.observe(node); };
  sizes.observe(list);
  for (const child of list.children) watch(child);
  // Rows come and go as the list scrolls; each is watched while it is there.
  new MutationObserver((records) => {
    for (const r of records) {
      r.addedNodes.forEach(watch);
      r.removedNodes.forEach((n) => { if (n.nodeType === Node.ELEMENT_NODE) sizes.unobserve(n); });
    }
  }).observe(list, { childList: true });

  list.__kpin = {
    // Asked for (a channel opened, Jump to Latest): the end, and stay there.
    toBottom(smooth) {
      pinned = true;
      released = false;
      gliding = !!smooth && gap() > 1;
      if (gliding) list.scrollTo({ top: list.scrollHeight, behavior: "smooth" });
      else place();
    },
    // Rows came in at the bottom: follow them, unless the reader left.
    follow() {
      if (pinned && !gliding) place();
    },
    // The list goes to a row of its own choosing (a jump, an unseen message).
    release() {
      pinned = false;
      released = true;
      gliding = false;
    },
  };
})();
