// The channel composer: an editable div (PageElement.chat_input) whose content this
// script owns. It reads the element as plain text (a custom emoji image counts
// as its ":name:", a <br> as "\n"), rebuilds it from text with the known
// custom emoji shown as images, keeps the caret where the user expects it and
// tells the native side what it holds through `sink` (see reportTyped).
// Offsets are UTF-16 code units, as JavaScript string lengths count them. The
// native side calls its functions by the names ui/page_protocol.txt gives
// them ("api chat"), which the object is checked against when it is made.
//
// Evaluated at every mount of the composer; the object is made once per page.
if (!window.kestruneChat) {
  (() => {
    "use strict";
    const { PageElement } = window.kestrunePageProtocol;
    const ID = PageElement.chat_input;
    const NAME = /:([A-Za-z0-9_]{2,32}):/g;
    // Custom emoji by lower-case name: the id in a picture's URL, which is
    // emojiBefore, the id and emojiAfter.
    let emojis = Object.create(null);
    let emojiBefore = "";
    let emojiAfter = "";

    function emojiUrl(name) {
      const id = emojis[name];
      return id === undefined ? undefined : emojiBefore + id + emojiAfter;
    }

    const box = () => document.getElementById(ID);
    const isEmoji = (n) => n.nodeType === 1 && n.tagName === "IMG" && n.hasAttribute("data-text");

    // Text of the nodes of `parent`; `last` is the editor's own last child,
    // whose trailing <br> only keeps an empty last line visible.
    function serialise(parent, topLevel) {
      let out = "";
      const kids = parent.childNodes;
      for (let i = 0; i < kids.length; i++) {
        const n = kids[i];
        if (n.nodeType === 3) {
          out += n.nodeValue;
        } else if (n.nodeType === 1) {
          if (isEmoji(n)) out += n.getAttribute("data-text");
          else if (n.tagName === "BR") {
            if (!(topLevel && i === kids.length - 1)) out += "\n";
          } else {
            if ((n.tagName === "DIV" || n.tagName === "P") && out.length && !out.endsWith("\n")) out += "\n";
            out += serialise(n, false);
          }
        }
      }
      return out;
    }

    function text() {
      const el = box();
      return el ? serialise(el, true) : "";
    }

    // The text from the start of the editor to (node, offset), by the same
    // rules as serialise but without the trailing-<br> rule.
    function textTo(node, offset) {
      const el = box();
      if (!el) return "";
      const range = document.createRange();
      range.selectNodeContents(el);
      range.setEnd(node, offset);
      return serialise(range.cloneContents(), false);
    }

    const inside = (el, sel) => !!(el && sel && sel.rangeCount && el.contains(sel.focusNode));
    function focusInside() {
      return inside(box(), window.getSelection());
    }

    // At the box's end, where typing mostly happens, the text before the
    // caret is the whole text: no range is cloned for it. `t` is text() when
    // the caller has it already.
    function before(t) {
      const sel = window.getSelection();
      const el = box();
      if (!inside(el, sel)) return t === undefined ? text() : t;
      const node = sel.focusNode;
      const last = el.lastChild;
      const atEnd =
        last &&
        last.nodeType === 3 &&
        ((node === last && sel.focusOffset === last.nodeValue.length) ||
          (node === el && sel.focusOffset === el.childNodes.length));
      if (atEnd) return t === undefined ? text() : t;
      return textTo(node, sel.focusOffset);
    }

    // Where the caret was last in the box, worked out only when asked for
    // (the picker inserts there): a selection change records its place, and
    // the offset is counted from it on demand, or before the box is rebuilt
    // and that place goes away. The changes are heard only while the box has
    // the focus, and the one told after it left (the focus moving away
    // clears the selection before the box hears of it): a caret moved
    // anywhere else in the page runs none of this.
    let caretAt = null;
    let caretOffset = null;
    function caret() {
      const el = box();
      if (caretAt && el && el.contains(caretAt.node)) caretOffset = textTo(caretAt.node, caretAt.offset).length;
      caretAt = null;
      return caretOffset;
    }
    function settleCaret() {
      if (caretAt) caret();
    }
    let hearing = false;
    function noteCaret() {
      const el = box();
      const sel = window.getSelection();
      if (inside(el, sel)) caretAt = { node: sel.focusNode, offset: sel.focusOffset };
      // The change that moved the selection out (told after the blur) is the last heard.
      if (!el || document.activeElement !== el) {
        hearing = false;
        document.removeEventListener("selectionchange", noteCaret);
      }
    }
    function hear() {
      if (hearing) return;
      hearing = true;
      document.addEventListener("selectionchange", noteCaret);
    }

    function build(t) {
      const frag = document.createDocumentFragment();
      let from = 0;
      NAME.lastIndex = 0;
      let m;
      while ((m = NAME.exec(t)) !== null) {
        const url = emojiUrl(m[1].toLowerCase());
        if (url === undefined) {
          // The closing colon may open the next name.
          NAME.lastIndex = m.index + m[0].length - 1;
          continue;
        }
        if (m.index > from) frag.appendChild(document.createTextNode(t.slice(from, m.index)));
        const img = document.createElement("img");
        img.className = "custom-emoji";
        img.src = url;
        img.alt = m[0];
        img.title = m[0];
        img.draggable = false;
        img.setAttribute("data-text", m[0]);
        frag.appendChild(img);
        from = m.index + m[0].length;
      }
      if (from < t.length) frag.appendChild(document.createTextNode(t.slice(from)));
      if (t.endsWith("\n")) frag.appendChild(document.createElement("br"));
      return frag;
    }

    function nodeLength(n) {
      if (n.nodeType === 3) return n.nodeValue.length;
      if (isEmoji(n)) return n.getAttribute("data-text").length;
      if (n.nodeType === 1 && n.tagName === "BR") return 1;
      return 0;
    }

    function place(offset) {
      const el = box();
      if (!el) return;
      const sel = window.getSelection();
      const range = document.createRange();
      let n = offset === null || offset === undefined ? Infinity : offset;
      let done = false;
      for (const child of Array.from(el.childNodes)) {
        const len = nodeLength(child);
        if (child.nodeType === 3 && n <= len) {
          range.setStart(child, n);
          done = true;
          break;
        }
        if (child.nodeType !== 3 && n === 0) {
          range.setStartBefore(child);
          done = true;
          break;
        }
        if (child.nodeType !== 3 && n < len) {
          range.setStartAfter(child);
          done = true;
          break;
        }
        n -= len;
      }
      if (!done) {
        range.selectNodeContents(el);
        range.collapse(false);
      }
      range.collapse(true);
      sel.removeAllRanges();
      sel.addRange(range);
      // Known now: the selection change that also tells it can come after
      // the box has lost its focus, when it is no longer heard.
      caretAt = { node: range.startContainer, offset: range.startOffset };
    }

    function needsRebuild(el) {
      for (const n of el.childNodes) {
        if (n.nodeType === 3) {
          NAME.lastIndex = 0;
          let m;
          while ((m = NAME.exec(n.nodeValue)) !== null) {
            if (emojis[m[1].toLowerCase()] !== undefined) return true;
            NAME.lastIndex = m.index + m[0].length - 1;
          }
        } else if (!(n.nodeType === 1 && (n.tagName === "BR" || isEmoji(n)))) {
          return true;
        }
      }
      return false;
    }

    // The stylesheet contains the composer strictly, so that a keystroke lays
    // out and repaints the composer alone; its height, which then no longer
    // follows its text, is set here. A hidden copy of the text at the
    // composer's width, styled as the composer and contained in turn, gives
    // the height the text takes (the stylesheet's cap included).
    let mirror = null;
    let fittedWidth = -1;
    // The copy is left behind by an edit that cannot change the height
    // (see refit); one line's height tells which those are.
    let stale = false;
    let oneLine = -1;
    let height = -1;
    function follow() {
      const el = box();
      if (!el || !mirror) return;
      height = mirror.getBoundingClientRect().height;
      const px = height + "px";
      if (el.style.height !== px) el.style.height = px;
    }
    // The composer's width follows the window's and its text rewraps; the
    // copy's height changes with the text's size or an emoji decoded late
    // (a copy left behind is brought up to date first).
    const resizes = new ResizeObserver((entries) => {
      for (const e of entries) {
        if (e.target === mirror) {
          if (stale) fit();
          else follow();
        }
        else if (e.target === box() && e.target.getBoundingClientRect().width !== fittedWidth) fit();
      }
    });
    function fit() {
      const el = box();
      if (!el || !el.parentNode) return;
      if (!mirror || mirror.parentNode.parentNode !== el.parentNode) {
        if (mirror) {
          resizes.unobserve(mirror);
          mirror.parentNode.remove();
        }
        const frame = document.createElement("div");
        frame.className = "chat-input-mirror";
        frame.setAttribute("aria-hidden", "true");
        mirror = document.createElement("div");
        mirror.className = "chat-input";
        // Editable text breaks its lines as the composer's does.
        mirror.setAttribute("contenteditable", "plaintext-only");
        mirror.tabIndex = -1;
        frame.appendChild(mirror);
        el.parentNode.appendChild(frame);
        resizes.observe(mirror);
        fittedWidth = -1;
      }
      const width = el.getBoundingClientRect().width;
      if (width !== fittedWidth) {
        fittedWidth = width;
        mirror.style.width = width + "px";
        mirror.replaceChildren(document.createTextNode("x"));
        oneLine = mirror.getBoundingClientRect().height;
      }
      stale = false;
      mirror.setAttribute("data-placeholder", el.getAttribute("data-placeholder") || "");
      mirror.replaceChildren(...Array.from(el.childNodes, (n) => n.cloneNode(true)));
      follow();
    }

    // After an edit: a box of one line can only grow, which its own overflow
    // shows without the copy; a taller box, or one emptied (the placeholder
    // shows), is measured again by the copy.
    function refit(el, t) {
      if (!mirror || t === "" || height > oneLine + 0.5 || el.scrollHeight > el.clientHeight + 1) fit();
      else stale = true;
    }

    function render(t, caret, focus, expect) {
      const el = box();
      if (!el) return false;
      if (expect !== null && expect !== undefined && text() !== expect) return false;
      const had = document.activeElement === el;
      settleCaret();
      el.replaceChildren(build(t));
      fit();
      if (focus && !had) el.focus();
      if (focus || had) place(caret);
      return true;
    }

    // What the box holds is told to the native side (the page's interpreter
    // holds what a key made it tell until the key's frame is drawn, and sends
    // it before any key the page waits on). A report told with a key never
    // reaches it after the Enter or Tab that follows it in the page; one told
    // later reads the box as it is then, so it is never older than what the
    // native side already has.
    function report(m) {
      clearTimeout(reportTimer);
      reportTimer = 0;
      reportedAt = performance.now();
      lastTold = m;
      if (chat.sink) chat.sink(m);
    }

    // Plain typing is told at most once every kReportEvery: the first key of
    // a run at once (the typing notice goes with it), then what the box holds
    // when the wait ends. The native side looks at the text itself only for a
    // box emptied or filled (Up edits the last message of an empty box) and
    // for a mention or emoji name at the end (its suggestions and shortcode);
    // those edits, and any that undoes one, are told at once. Keys it acts on
    // carry the box's text themselves; the focus leaving tells what waits.
    const kReportEvery = 1000;  // ms
    let reportTimer = 0;
    let reportedAt = -Infinity;
    let lastTold = null;
    const names = (t) => /[@:]\S*$/.test(t);
    const telling = (m) =>
      !lastTold || (m.text === "") !== (lastTold.text === "") || names(m.text) || names(m.before) ||
      names(lastTold.text) || names(lastTold.before);
    function reportNow() {
      reportTimer = 0;
      if (box()) report({ text: text(), before: before() });
    }
    function reportTyped(m) {
      const since = performance.now() - reportedAt;
      if (telling(m) || !(since < kReportEvery)) report(m);
      else if (!reportTimer) reportTimer = setTimeout(reportNow, kReportEvery - since);
    }
    function reportWaiting() {
      if (reportTimer) reportNow();
    }

    // The box drawn again with the names it holds as they now stand.
    function rebuildForEmojis() {
      const el = box();
      if (!el) return;
      const focused = document.activeElement === el;
      const at = focused ? before().length : null;
      const t = text();
      const had = document.activeElement === el;
      settleCaret();
      el.replaceChildren(build(t));
      fit();
      if (had) place(at);
    }

    const chat = {
      sink: null,
      get caret() {
        return caret();
      },
      text,
      take() {
        const el = box();
        if (!el) return null;
        const t = text();
        settleCaret();
        el.replaceChildren();
        fit();
        return t;
      },
      // After a send of the text an Enter carried: what was typed since the
      // key stays, and the native side learns what the box now holds.
      consume(sent) {
        const el = box();
        if (!el) return false;
        const t = text();
        if (!t.startsWith(sent)) return false;
        const rest = t.slice(sent.length);
        if (rest === "") {
          settleCaret();
          el.replaceChildren();
          fit();
        } else {
          const focused = document.activeElement === el;
          const at = focused ? Math.max(0, before().length - sent.length) : null;
          render(rest, at, false, null);
        }
        report({ text: rest, before: focusInside() ? before() : rest });
        return true;
      },
      render,
      setEmojis(before, after, ids) {
        emojiBefore = before;
        emojiAfter = after;
        // The literal is made for this call alone: it becomes the table as it
        // is, without a copy of every name.
        emojis = Object.setPrototypeOf(ids || {}, null);
        rebuildForEmojis();
      },
      changeEmojis(ids) {
        for (const name of Object.keys(ids || {})) {
          if (ids[name] === "") delete emojis[name];
          else emojis[name] = ids[name];
        }
        rebuildForEmojis();
      },
      focusEnd() {
        const el = box();
        if (!el) return;
        el.focus();
        place(null);
      },
      insertAtCaret(t) {
        const el = box();
        if (!el) return;
        const len = text().length;
        const at = caret();
        el.focus();
        place(at === null || at > len ? null : at);
        document.execCommand("insertText", false, t);
      },
      hasSelection() {
        const el = box();
        const sel = window.getSelection();
        return !!(el && sel && !sel.isCollapsed && el.contains(sel.anchorNode));
      },
      selection() {
        const el = box();
        const sel = window.getSelection();
        if (!el || !sel || !sel.rangeCount || !el.contains(sel.anchorNode)) return "";
        return serialise(sel.getRangeAt(0).cloneContents(), false);
      },
      selectAll() {
        const el = box();
        if (!el) return;
        el.focus();
        const range = document.createRange();
        range.selectNodeContents(el);
        const sel = window.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
      },
      attach(sink) {
        chat.sink = sink || null;
        const el = box();
        if (!el || el.dataset.attached) return;
        el.dataset.attached = "1";
        // Its key events carry its text as read here (the native side's Enter sends it).
        window.kestruneUi.textReader(el, text);
        resizes.observe(el);
        fit();
        el.addEventListener("input", (e) => {
          if (e.isComposing) {
            fit();
            return;
          }
          let t = text();
          const b = before(t);
          if (needsRebuild(el)) {
            render(t, b.length, false, null);
            t = text();
          } else {
            if (t === "" && el.childNodes.length) {
              el.replaceChildren();
              caretAt = null;
              caretOffset = 0;
            }
            refit(el, t);
          }
          reportTyped({ text: t, before: b });
        });
        el.addEventListener("focus", hear);
        if (document.activeElement === el) hear();
        el.addEventListener("blur", reportWaiting);
        el.addEventListener("keydown", (e) => {
          if (e.key === "Enter" && e.shiftKey && !e.isComposing) {
            e.preventDefault();
            document.execCommand("insertLineBreak");
          }
        });
        el.addEventListener("paste", (e) => {
          e.preventDefault();
          const plain = e.clipboardData ? e.clipboardData.getData("text/plain") : "";
          if (plain) document.execCommand("insertText", false, plain);
        });
      },
    };
    window.kestrunePageProtocol.verify(window.kestrunePageProtocol.PageApi.chat, chat);
    window.kestruneChat = chat;
  })();
}
