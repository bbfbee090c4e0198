// Keeps a bottom-up message list (flex-direction: column-reverse, so the
// scroll offset is 0 at the newest message and negative above it) on its
// newest message while the user is within `distance` pixels of it. New
// messages, edits, images that finish loading and size changes snap it back;
// farther up the view stays where the user left it. The program prepends
// `id` and `distance`; the pin is installed once per element (`_pin`).
const list = document.getElementById(id);
if (!list || list._pin) return;
let pinned = true;
let height = list.scrollHeight;
let client = list.clientHeight;
const snap = () => {
  if (pinned && list.scrollTop !== 0) list.scrollTop = 0;
  height = list.scrollHeight;
  client = list.clientHeight;
};
list.addEventListener("scroll", () => {
  if (list.scrollHeight === height && list.clientHeight === client) pinned = -list.scrollTop < distance;
  else snap();
}, { passive: true });
list.addEventListener("load", snap, true);
list._pin = new MutationObserver(snap);
list._pin.observe(list, { childList: true, subtree: true, characterData: true });
new ResizeObserver(snap).observe(list);
