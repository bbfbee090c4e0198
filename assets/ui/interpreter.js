// Applies the native side's DOM edits, forwards events of listened elements
// and answers page calls. The page holds no state of the program.
(() => {
  "use strict";
  if (window.kestruneUi) return;
  // The numbers and names shared with the native side (ui/page_protocol.js).
  const { EditOp, PageNode, PageCallKind, PageMessage, PageAttribute, PagePath, ListEnd, EventAnswer,
          EventRecord, EventField, DroppedFileField, MeasureField } = window.kestrunePageProtocol;

  const nodes = new Map();  // node id -> DOM node
  const postNow = (message) => window.webkit.messageHandlers.kestrune.postMessage(JSON.stringify(message));

  // What the page tells the program while it handles a key (the key and its
  // input reported, a field's script telling its text) waits until the frame
  // the key changed is drawn, and then goes in one message: the program's
  // answer to it would otherwise compete with drawing the glyph. A request
  // the page waits on takes the held reports first, so the program still sees
  // everything in the order it happened.
  //
  // The wait is a timer a frame long, not an animation frame callback: a
  // callback asked for on the key's path put the key's own frame behind it
  // (about a millisecond a key, drawn on the CPU). One timer serves all that
  // waits (the held reports, the keys counted).
  //
  // A key that reports nothing (a field that tells only some keys, a key
  // with no listener) arms no timer: the hold only notes when the key came,
  // and the timer starts with the first report held, to end when the key's
  // frame would.
  let held = null;
  let keyAt = -Infinity;  // when the last key came that may hold reports
  const kLongestHeld = 250;
  const kFrameDrawn = 20;  // ms: a frame at 60 Hz and its drawing
  const afterFrame = [];
  let frameTimer = 0;
  function frameDrawn() {
    frameTimer = 0;
    for (const then of afterFrame.splice(0)) then();
  }
  const waitingForFrame = () => afterFrame.length > 0;
  function whenDrawn(then, wait = kFrameDrawn) {
    if (!afterFrame.includes(then)) afterFrame.push(then);
    if (!frameTimer) frameTimer = setTimeout(frameDrawn, wait);
  }
  function release() {
    keyAt = -Infinity;
    if (!held) return;
    const out = held;
    held = null;
    if (out.length) postNow(out.length === 1 ? out[0] : out);
  }
  function holdReports() { keyAt = performance.now(); }
  const post = (message) => {
    if (!held) {
      const since = performance.now() - keyAt;
      if (!(since < kFrameDrawn)) { postNow(message); return; }
      held = [];
      whenDrawn(release, kFrameDrawn - since);
    }
    held.push(message);
  };
  const SVG_NS = "http://www.w3.org/2000/svg";

  function forget(node) {
    if (node.__kid !== undefined) nodes.delete(node.__kid);
    if (node.__kobserved) unobserve(node);
    lists.delete(node);
    if (node.__ktrap) closeTrap(node);
    for (const child of node.childNodes) forget(child);
  }
  function own(id, node) {
    node.__kid = id;
    nodes.set(id, node);
  }

  // Form state lives in properties; the attribute alone would not change what
  // shows. `seen` is how many of the user's edits of the control the native
  // side had handled when it rendered: a value rendered before the user's
  // latest keystrokes must not overwrite them (the next render catches up).
  function current(node, seen) { return !node.__kedits || (seen || 0) >= node.__kedits; }
  function setAttribute(node, name, value, seen) {
    node.setAttribute(name, value);
    if (name === PageAttribute.virtual_list && !lists.has(node)) { lists.add(node); fresh.add(node); }
    if (name === PageAttribute.focus_trap) openTrap(node);
    if (name === PageAttribute.decided_keys) node.__kkeys = new Set(value.split(" ").filter(Boolean));
    if (name === PageAttribute.reported_keys) node.__kreport = new Set(value.split(" ").filter(Boolean));
    if (name === "value") { if (current(node, seen) && node.value !== value) node.value = value; }
    else if (name === "checked") { if (current(node, seen)) node.checked = true; }
    else if (name === "selected") node.selected = true;
  }
  function removeAttribute(node, name, seen) {
    node.removeAttribute(name);
    if (name === PageAttribute.virtual_list) lists.delete(node);
    if (name === PageAttribute.focus_trap) closeTrap(node);
    if (name === PageAttribute.decided_keys) node.__kkeys = null;
    if (name === PageAttribute.reported_keys) node.__kreport = null;
    if (name === "value") { if (current(node, seen) && "value" in node) node.value = ""; }
    else if (name === "checked") { if (current(node, seen)) node.checked = false; }
    else if (name === "selected") node.selected = false;
  }

  // --- events -------------------------------------------------------------------
  // The window counts the key events the page sees, for a click that waits
  // for the keys typed before it (they come to the page by another queue).
  // The page counts them, and tells the count only while the window asks
  // (tellKeys): at once, and then with each key, in one message once the
  // frame the key changed is drawn, so that telling does not compete with
  // drawing it; a key pressed is told with its release, a modifier held for a
  // click at once, and anything after a while at the latest. A release that
  // finds nothing waiting for the frame (no report held) is told at once: a
  // timer of its own would wake the page once more. Typing with no click
  // waiting tells nothing. Only the keys the window handed in count.
  const keyQueue = window.webkit.messageHandlers.kestruneKeys;
  let tellKeys = () => {};
  if (keyQueue) {
    const modifiers = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "Super", "Hyper", "OS"]);
    let untold = 0, tellTimer = 0, asked = false;
    const tell = () => {
      clearTimeout(tellTimer);
      tellTimer = 0;
      if (!untold) return;
      keyQueue.postMessage(untold);
      untold = 0;
    };
    const seen = (event) => {
      if (!event.isTrusted) return;
      untold++;
      if (!asked) return;
      if (!tellTimer) tellTimer = setTimeout(tell, kLongestHeld);
      if (event.type === "keydown" && !modifiers.has(event.key)) return;
      if (event.type === "keyup" && !waitingForFrame()) tell();
      else whenDrawn(tell);
    };
    tellKeys = (on) => {
      asked = on;
      if (on) tell();
    };
    window.addEventListener("keydown", (event) => {
      seen(event);
      holdReports();
    }, true);
    window.addEventListener("keyup", seen, true);
  } else {
    window.addEventListener("keydown", holdReports, true);
  }

  const files = new Map();  // token -> File, for reads after the drop
  let nextFile = 1;

  // An element marked key_text lends its text to the keys the page waits on
  // (only those: a typed key would post the whole text); its own script may
  // say how that text reads (textReader), as the composer does.
  function fieldText(element) {
    if (element.__ktext) return element.__ktext();
    return typeof element.value === "string" ? element.value : element.textContent;
  }

  function eventData(event, element) {
    const d = { [EventField.path]: [] };
    for (let n = event.target; n; n = n.parentNode) if (n.__kid !== undefined && n.__kid > PageNode.window) d[EventField.path].push(n.__kid);
    if (event instanceof MouseEvent) {
      const rect = element.getBoundingClientRect ? element.getBoundingClientRect() : { left: 0, top: 0 };
      d[EventField.client_x] = event.clientX;
      d[EventField.client_y] = event.clientY;
      d[EventField.element_x] = event.clientX - rect.left;
      d[EventField.element_y] = event.clientY - rect.top;
      d[EventField.button] = event.button;
      d[EventField.buttons] = event.buttons;
    }
    if (event instanceof MouseEvent || event instanceof KeyboardEvent) {
      d[EventField.shift] = event.shiftKey;
      d[EventField.ctrl] = event.ctrlKey;
      d[EventField.alt] = event.altKey;
      d[EventField.meta] = event.metaKey;
    }
    if (event instanceof KeyboardEvent) {
      d[EventField.key] = event.key;
      d[EventField.code] = event.code;
      d[EventField.repeat] = event.repeat;
      d[EventField.composing] = event.isComposing;
    }
    if (event instanceof WheelEvent) {
      d[EventField.delta_x] = event.deltaX;
      d[EventField.delta_y] = event.deltaY;
      d[EventField.delta_z] = event.deltaZ;
      d[EventField.delta_mode] = event.deltaMode;
    }
    if (event.type === "input" || event.type === "change") {
      const t = event.target;
      if (t.type === "checkbox" || t.type === "radio") d[EventField.value] = String(t.checked);
      else if (typeof t.value === "string") d[EventField.value] = t.value;
      else d[EventField.value] = t.textContent;
      // One number per edit, however many listeners on the way out report it.
      if (event.__kedit === undefined) event.__kedit = t.__kedits = (t.__kedits || 0) + 1;
      if (t.__kid !== undefined) { d[EventField.target] = t.__kid; d[EventField.edit] = event.__kedit; }
    }
    if (event.type === "scroll") Object.assign(d, listReport(element), sizes(element));
    if (event.clipboardData) d[EventField.text] = event.clipboardData.getData("text/plain");
    if (event instanceof InputEvent) { d[EventField.input_type] = event.inputType; d[EventField.text] = event.data || ""; }
    if (event instanceof CompositionEvent) d[EventField.text] = event.data || "";
    if (event.dataTransfer && event.dataTransfer.files) {
      d[EventField.files] = Array.from(event.dataTransfer.files, (f) => {
        const token = nextFile++;
        files.set(token, f);
        return { [DroppedFileField.name]: f.name, [DroppedFileField.content_type]: f.type,
                 [DroppedFileField.size]: f.size, [DroppedFileField.token]: token };
      });
    }
    return d;
  }

  // Where a listener decides on prevent-default or stop-propagation, the
  // native handler answers at once, so the request is synchronous. Every other
  // event is only reported and the page goes on without waiting. An element
  // marked data-kkeys decides only on the keys it names, and on keys pressed
  // with Ctrl, Alt or Meta: the others (what the user types) are reported, and
  // flagged so, so that a listener's late decision is logged, not lost silently.
  const decidedKey = (element, event) => !element.__kkeys || element.__kkeys.has(event.key) ||
                                         event.ctrlKey || event.altKey || event.metaKey;
  // An element marked data-kreport tells the key events it does not wait on
  // only for the keys it names: a field that acts on Enter alone sends
  // nothing for the characters typed into it.
  const unreported = (element, event) => event instanceof KeyboardEvent && element.__kreport &&
                                         !element.__kreport.has(event.key);
  function forward(event) {
    const element = event.currentTarget;
    if (!(element.__kwait && element.__kwait[event.type]) && unreported(element, event)) return;
    const record = { [EventRecord.node]: element.__kid, [EventRecord.type]: event.type,
                     [EventRecord.data]: eventData(event, element) };
    if (!(element.__kwait && element.__kwait[event.type])) {
      post(Object.assign({ t: PageMessage.event }, record));
      return;
    }
    if (event instanceof KeyboardEvent && !decidedKey(element, event)) {
      if (unreported(element, event)) return;
      post(Object.assign({ t: PageMessage.event, [EventRecord.undecided]: true }, record));
      return;
    }
    if (event instanceof KeyboardEvent && element.hasAttribute && element.hasAttribute(PageAttribute.key_text))
      record[EventRecord.data][EventField.field_text] = fieldText(element);
    const body = JSON.stringify(record);
    release();
    const asked = marks && performance.now();
    try {
      const request = new XMLHttpRequest();
      request.open("POST", PagePath.event_request, false);
      request.send(body);
      const answer = JSON.parse(request.responseText || "{}");
      if (answer[EventAnswer.prevent_default]) event.preventDefault();
      if (answer[EventAnswer.stop_propagation]) event.stopPropagation();
    } catch (_) {
      // The native side is gone (page unloading); nothing to do.
    }
    if (marks) mark({ kind: "wait", type: event.type, asked, answered: performance.now() });
  }

  // Timing marks for finding where an interaction's time goes, off unless
  // asked for (kestruneUi.trace(true)): when each input came, how long the
  // page waited on the native side's decision, and for each batch of edits
  // when it came, how long applying it took, a forced style and layout after
  // it, and when the next frame began. trace() hands over what was marked.
  // An input is marked when the page handles it: the event's own timeStamp
  // can run on another clock than performance.now() (here it was ahead by
  // about 110 ms), which put every later mark before the press.
  let marks = null;
  const kMaxMarks = 2000, kFramesMarked = 4;
  function mark(m) { if (marks.length < kMaxMarks) marks.push(m); }
  // The inputs are listened to only while tracing: a key runs nothing here otherwise.
  const kInputsMarked = ["mousedown", "mouseup", "click", "keydown"];
  function noteInput(event) { if (marks) mark({ kind: "input", type: event.type, input: performance.now() }); }
  function trace(on) {
    const taken = marks || [];
    for (const type of kInputsMarked) {
      if (on && !marks) document.addEventListener(type, noteInput, true);
      else if (!on && marks) document.removeEventListener(type, noteInput, true);
    }
    marks = on ? [] : null;
    return taken;
  }

  // "resize" and "visibility" come from observers, not DOM events; they are
  // only reported.
  const report = (node, type, data) => post({ t: PageMessage.event, [EventRecord.node]: node.__kid,
                                               [EventRecord.type]: type, [EventRecord.data]: data });
  const resizes = new ResizeObserver((entries) => {
    for (const e of entries) report(e.target, "resize", Object.assign(sizes(e.target), listReport(e.target)));
  });
  const sightings = new IntersectionObserver((entries) => {
    for (const e of entries)
      report(e.target, "visibility", { [EventField.visible]: e.isIntersecting, [EventField.visible_ratio]: e.intersectionRatio });
  }, { threshold: [0, 0.5, 1] });
  const observers = { resize: resizes, visibility: sightings };
  function unobserve(node) {
    for (const type of node.__kobserved) observers[type].unobserve(node);
    node.__kobserved = null;
  }

  function listen(node, type, waits) {
    if (type in observers && node instanceof Element) {
      if (!node.__kobserved) node.__kobserved = new Set();
      if (!node.__kobserved.has(type)) { node.__kobserved.add(type); observers[type].observe(node); }
      return;
    }
    if (!node.__kwait) node.__kwait = {};
    if (!(type in node.__kwait)) node.addEventListener(type, forward);
    node.__kwait[type] = waits;
  }
  function unlisten(node, type) {
    if (type in observers && node instanceof Element) {
      if (node.__kobserved && node.__kobserved.delete(type)) observers[type].unobserve(node);
      return;
    }
    node.removeEventListener(type, forward);
    if (node.__kwait) delete node.__kwait[type];
  }

  // --- virtual lists ----------------------------------------------------------------
  // A scroller marked data-kvlist holds rows marked data-kkey between two
  // spacers. Around each batch of edits the page keeps the first row in view
  // where it was (rows come and go above it, spacers change), or, for
  // data-kvlist="bottom" scrolled to the bottom, stays at the bottom.
  const lists = new Set();
  const fresh = new Set();  // new lists: a bottom one starts at the bottom
  const sticksToBottom = (list) => list.getAttribute(PageAttribute.virtual_list) === ListEnd.bottom;
  const atBottom = (list) => list.scrollHeight - list.scrollTop - list.clientHeight <= 2;

  function rowsInView(list) {
    const top = list.getBoundingClientRect().top;
    const bottom = top + list.clientHeight;
    let first = null, last = null;
    for (const row of list.children) {
      if (!row.hasAttribute(PageAttribute.list_row)) continue;
      const r = row.getBoundingClientRect();
      if (r.bottom <= top) continue;
      if (r.top >= bottom) break;
      if (first === null) first = row;
      last = row;
    }
    return { first, last, top };
  }
  // What a list's scroll and resize reports carry: the rows in view by key.
  function listReport(node) {
    if (!lists.has(node)) return {};
    const { first, last } = rowsInView(node);
    const key = (row) => row ? row.getAttribute(PageAttribute.list_row) : "";
    return { [EventField.first_row]: key(first), [EventField.last_row]: key(last), [EventField.at_bottom]: atBottom(node) };
  }
  // An element's scroll position and sizes, for scroll and resize reports.
  function sizes(n) {
    return { [EventField.scroll_top]: n.scrollTop, [EventField.scroll_left]: n.scrollLeft,
             [EventField.scroll_width]: n.scrollWidth, [EventField.scroll_height]: n.scrollHeight,
             [EventField.client_width]: n.clientWidth, [EventField.client_height]: n.clientHeight };
  }

  function captureLists() {
    const out = [];
    for (const list of lists) {
      if (!list.isConnected) continue;
      const { first, top } = rowsInView(list);
      out.push({ list, bottom: atBottom(list), anchor: first, offset: first ? first.getBoundingClientRect().top - top : 0 });
    }
    return out;
  }
  // A write of scrollTop scrolls and lays out even when the list is already
  // where it is sent: a batch that leaves a list's rows alone writes nothing.
  const toEnd = (list) => {
    if (list.scrollHeight - list.scrollTop - list.clientHeight > 0.5) list.scrollTop = list.scrollHeight;
  };
  function restoreLists(captured) {
    for (const c of captured) {
      const list = c.list;
      if (!list.isConnected) continue;
      if (c.bottom && sticksToBottom(list)) {
        toEnd(list);
      } else if (c.anchor && c.anchor.parentNode === list) {
        const moved = c.anchor.getBoundingClientRect().top - list.getBoundingClientRect().top - c.offset;
        if (moved !== 0) list.scrollTop += moved;
      }
    }
    for (const list of fresh)
      if (list.isConnected && sticksToBottom(list)) toEnd(list);
    fresh.clear();
  }

  // --- focus traps ----------------------------------------------------------------
  // An element marked data-kfocustrap (a modal, a menu) takes the focus when
  // it appears, keeps Tab and the focus inside, and gives the focus back to
  // where it was when it goes. Traps nest: the newest one holds the focus.
  const traps = [];
  let trapsChanged = false, giveBack = null;
  const focusables = (root) => Array.from(root.querySelectorAll(
      "a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), " +
      "textarea:not([disabled]), [tabindex]:not([tabindex='-1']), [contenteditable='true']"))
      .filter((n) => n.getClientRects().length > 0);
  const topTrap = () => { const t = traps[traps.length - 1]; return t && t.isConnected ? t : null; };
  function openTrap(node) {
    if (node.__ktrap) return;
    node.__ktrap = { back: document.activeElement };
    traps.push(node);
    if (traps.length === 1) document.addEventListener("keydown", trapTab, true);
    trapsChanged = true;
  }
  function closeTrap(node) {
    const i = traps.indexOf(node);
    if (i >= 0) traps.splice(i, 1);
    if (i >= 0 && !traps.length) document.removeEventListener("keydown", trapTab, true);
    if (node.__ktrap && i === traps.length) giveBack = node.__ktrap.back;  // it held the focus
    node.__ktrap = null;
    trapsChanged = true;
  }
  function focusInto(trap) {
    const first = focusables(trap)[0];
    if (first) { first.focus(); return; }
    const panel = trap.firstElementChild || trap;
    if (!panel.hasAttribute("tabindex")) panel.tabIndex = -1;
    panel.focus();
  }
  function settleTraps() {
    if (!trapsChanged) return;
    trapsChanged = false;
    const top = topTrap(), back = giveBack;
    giveBack = null;
    if (top && !top.contains(document.activeElement)) {
      if (back && back.isConnected && top.contains(back)) back.focus(); else focusInto(top);
    } else if (!top && back && back.isConnected) {
      back.focus();
    }
  }
  // Listened to only while a trap is open: a key typed with none runs nothing here.
  function trapTab(event) {
    const top = topTrap();
    if (event.key !== "Tab" || !top) return;
    const list = focusables(top);
    event.preventDefault();
    if (!list.length) return;
    const i = list.indexOf(document.activeElement), last = list.length - 1;
    const next = event.shiftKey ? (i <= 0 ? list[last] : list[i - 1]) : (i < 0 || i === last ? list[0] : list[i + 1]);
    next.focus();
  }
  document.addEventListener("focusin", (event) => {
    const top = topTrap();
    if (top && !top.contains(event.target)) focusInto(top);
  }, true);

  // --- edits --------------------------------------------------------------------
  // A new detached subtree: a text node is its string, an element
  // [tag, svg, [name, value...], [event, waits...], [children...], innerHTML?].
  // Nodes are numbered in document order from `next.id`, as the native side did.
  function build(desc, next) {
    if (typeof desc === "string") {
      const text = document.createTextNode(desc);
      own(next.id++, text);
      return text;
    }
    const [tag, svg, attributes, listens, children, html] = desc;
    const el = svg ? document.createElementNS(SVG_NS, tag) : document.createElement(tag);
    own(next.id++, el);
    for (let i = 0; i < attributes.length; i += 2) setAttribute(el, attributes[i], attributes[i + 1]);
    for (let i = 0; i < listens.length; i += 2) listen(el, listens[i], listens[i + 1] === 1);
    if (html !== undefined) el.innerHTML = html;
    for (const child of children) el.appendChild(build(child, next));
    return el;
  }

  // Scripts that wait for the first screen (kestruneUi.drawn()) go once the
  // frame of the first edits is painted: a timer set from that frame's
  // animation callback runs after its paint. A page that draws no frames
  // (a window started hidden) lets them go after a while all the same.
  let drawnYet = false, drawnArmed = false;
  const drawnWaiting = [];
  function letDrawnGo() {
    if (drawnYet) return;
    drawnYet = true;
    for (const go of drawnWaiting.splice(0)) go();
  }
  function drawn() { return drawnYet ? Promise.resolve() : new Promise((go) => drawnWaiting.push(go)); }
  function armDrawn() {
    drawnArmed = true;
    requestAnimationFrame(() => setTimeout(letDrawnGo, 0));
    setTimeout(letDrawnGo, kLongestHeld * 2);
  }

  // `native`: how long before sending the edits the native side had the last
  // event and began the flush, in ms (for the timing marks).
  function apply(edits, native) {
    if (heldSheets.length) releaseSheets();
    if (!drawnArmed && edits.length) armDrawn();
    const start = marks && performance.now();
    const captured = lists.size ? captureLists() : [];
    const edited = marks && performance.now();
    applyEdits(edits);
    const applied = marks && performance.now();
    if (captured.length || fresh.size) restoreLists(captured);
    settleTraps();
    if (!marks) return;
    const m = { kind: "apply", edits: edits.length, start, edited, applied, placed: performance.now(), frames: [],
                sinceEvent: native ? native[0] : null, sinceFlush: native ? native[1] : null };
    void document.body.offsetHeight;  // style and layout now, to time them apart from the paint
    m.laidOut = performance.now();
    mark(m);
    // The start of the next few frames: a long gap between two is a costly paint.
    const next = () => { m.frames.push(performance.now()); if (m.frames.length < kFramesMarked) requestAnimationFrame(next); };
    requestAnimationFrame(next);
  }

  function applyEdits(edits) {
    for (const e of edits) {
      const node = nodes.get(e[1]);
      // After a reload the native side may still remove nodes of the old page.
      if (!node && e[0] !== EditOp.create_element && e[0] !== EditOp.create_text && e[0] !== EditOp.create_tree) continue;
      switch (e[0]) {
        case EditOp.create_element: own(e[1], e[3] ? document.createElementNS(SVG_NS, e[2]) : document.createElement(e[2])); break;
        case EditOp.create_text: own(e[1], document.createTextNode(e[2])); break;
        case EditOp.set_attribute: setAttribute(node, e[2], e[3], e[4]); break;
        case EditOp.remove_attribute: removeAttribute(node, e[2], e[3]); break;
        case EditOp.set_text: node.nodeValue = e[2]; break;
        case EditOp.set_inner_html: for (const c of node.childNodes) forget(c); node.innerHTML = e[2]; break;
        case EditOp.append_child: node.appendChild(nodes.get(e[2])); break;
        case EditOp.insert_before: node.parentNode.insertBefore(nodes.get(e[2]), node); break;
        case EditOp.insert_after: node.parentNode.insertBefore(nodes.get(e[2]), node.nextSibling); break;
        case EditOp.remove: node.remove(); forget(node); break;
        case EditOp.listen: listen(node, e[2], e[3] === 1); break;
        case EditOp.unlisten: unlisten(node, e[2]); break;
        case EditOp.create_tree: { const next = { id: e[1] }; for (const root of e[2]) build(root, next); break; }
      }
    }
  }

  // --- page calls ---------------------------------------------------------------
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  const inboxes = new Map();  // call id -> {queue, waiting}

  function finish(id, promise) {
    promise.then(
      (value) => {
        let v = value === undefined ? null : value;
        try { JSON.stringify(v); } catch (_) { v = null; }
        post({ t: PageMessage.call_done, id, ok: true, v });
      },
      (error) => post({ t: PageMessage.call_done, id, ok: false, e: String(error && error.message ? error.message : error) }),
    ).finally(() => inboxes.delete(id));
  }

  function element(id) {
    const node = nodes.get(id);
    if (!node) throw new Error("the element is not mounted");
    return node;
  }

  // The whole file, or `length` bytes from `offset`, in base64.
  function readFile({ token, offset, length }) {
    const whole = files.get(token);
    if (!whole) return Promise.resolve(null);
    const file = length ? whole.slice(offset, offset + length) : whole;
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,?/, ""));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }

  // --- text selection ------------------------------------------------------------
  // The native side counts bytes of UTF-8; the DOM counts UTF-16 units.
  const utf8 = new TextEncoder();
  const bytes = (s) => utf8.encode(s).length;
  function units(s, count) {
    let u = 0, b = 0;
    for (const ch of s) {
      if (b >= count) break;
      b += bytes(ch);
      u += ch.length;
    }
    return u;
  }
  const isField = (n) => typeof n.value === "string" && typeof n.setSelectionRange === "function";
  function selectionOf(n) {
    if (isField(n) && n.selectionStart !== null)
      return { start: bytes(n.value.slice(0, n.selectionStart)), end: bytes(n.value.slice(0, n.selectionEnd)) };
    const all = bytes(n.textContent);
    const sel = getSelection();
    if (!sel.rangeCount || !n.contains(sel.anchorNode)) return { start: all, end: all };
    const r = sel.getRangeAt(0), before = document.createRange();
    before.selectNodeContents(n);
    before.setEnd(r.startContainer, r.startOffset);
    const start = before.toString();
    return { start: bytes(start), end: bytes(start + r.toString()) };
  }
  function select(n, start, end) {
    if (isField(n)) { n.setSelectionRange(units(n.value, start), units(n.value, end)); return; }
    const text = n.textContent;
    const point = (offset) => {
      let left = units(text, offset);
      const walk = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
      for (let t = walk.nextNode(); t; t = walk.nextNode()) {
        if (left <= t.length) return [t, left];
        left -= t.length;
      }
      return [n, n.childNodes.length];
    };
    const r = document.createRange();
    r.setStart(...point(start));
    r.setEnd(...point(end));
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }

  function call(id, kind, arg, elements) {
    if (marks) mark({ kind: "call", what: kind, at: performance.now(), script: kind === PageCallKind.script ? String(arg).slice(0, 80) : undefined });
    const inbox = { queue: [], waiting: null };
    inboxes.set(id, inbox);
    const channel = {
      send: (v) => { if (inboxes.has(id)) post({ t: PageMessage.call_message, id, v: v === undefined ? null : v }); },
      recv: () => inbox.queue.length ? Promise.resolve(inbox.queue.shift())
                                     : new Promise((resolve) => { inbox.waiting = resolve; }),
    };
    finish(id, (async () => {
      switch (kind) {
        case PageCallKind.script:
          return await new AsyncFunction("channel", "elements", arg)(channel, (elements || []).map((e) => nodes.get(e) || null));
        case PageCallKind.measure: {
          const n = element(arg), r = n.getBoundingClientRect();
          return { [MeasureField.x]: r.x, [MeasureField.y]: r.y, [MeasureField.width]: r.width,
                   [MeasureField.height]: r.height, [MeasureField.scroll_top]: n.scrollTop,
                   [MeasureField.scroll_left]: n.scrollLeft, [MeasureField.scroll_width]: n.scrollWidth,
                   [MeasureField.scroll_height]: n.scrollHeight, [MeasureField.client_width]: n.clientWidth,
                   [MeasureField.client_height]: n.clientHeight };
        }
        case PageCallKind.focus: element(arg).focus(); return null;
        case PageCallKind.blur: element(arg).blur(); return null;
        case PageCallKind.selection: return selectionOf(element(arg));
        case PageCallKind.select: select(element(arg.id), arg.start, arg.end); return null;
        case PageCallKind.scroll_into_view: {
          // A window nobody watches (see window-inactive) jumps: a smooth scroll is only frames to present.
          const held = document.documentElement.classList.contains("window-inactive");
          element(arg.id).scrollIntoView(held ? { ...arg.options, behavior: "instant" } : arg.options);
          return null;
        }
        case PageCallKind.read_file: return await readFile(arg);
      }
      throw new Error("unknown page call " + kind);
    })());
  }

  function send(id, value) {
    const inbox = inboxes.get(id);
    if (!inbox) return;
    if (inbox.waiting) { const w = inbox.waiting; inbox.waiting = null; w(value); }
    else inbox.queue.push(value);
  }

  // The program's stylesheets, as <style> elements named after their files.
  // Held sheets are read at once but apply to nothing until the next edits
  // come: the page parses them while the native side builds its first
  // render, and never paints the styled but empty body meanwhile.
  const heldSheets = [];
  function styles(sheets, held) {
    for (const { name, css } of sheets) {
      let el = document.head.querySelector(`style[data-name="${CSS.escape(name)}"]`);
      if (!el) {
        el = document.createElement("style");
        el.dataset.name = name;
        document.head.appendChild(el);
      }
      if (held) {
        el.media = "not all";
        heldSheets.push(el);
      } else {
        el.removeAttribute("media");
      }
      el.textContent = css;
    }
  }
  function releaseSheets() {
    for (const el of heldSheets.splice(0)) el.removeAttribute("media");
  }

  // How the text of an element marked key_text reads, for its key events:
  // `read()` gives it (an editable element whose script serialises its content).
  function textReader(element, read) { element.__ktext = read; }

  window.kestruneUi = { apply, call, send, styles, trace, textReader, drawn, tellKeys: (on) => tellKeys(on),
                        end: (id) => inboxes.delete(id) };
  window.kestrunePageProtocol.verify(window.kestrunePageProtocol.PageApi.page, window.kestruneUi);

  function ready() {
    own(PageNode.root, document.body);
    own(PageNode.document, document);  // for listeners on the document and the window
    own(PageNode.window, window);
    post({ t: PageMessage.ready });
  }
  if (document.body) ready();
  else document.addEventListener("DOMContentLoaded", ready, { once: true });
})();
