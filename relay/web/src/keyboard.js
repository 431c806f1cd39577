// SPDX-License-Identifier: Apache-2.0
// Typing from a phone's on-screen keyboard, which only opens for a focused
// text field and tells little through key events (predictive keyboards
// send "Unidentified" and rewrite whole words): the field keeps a run of
// filler text, and each change to it is sent as the backspaces and
// characters that turn the old text into the new.

export const KEYSYMS = {
  BackSpace: 0xff08,
  Tab: 0xff09,
  Return: 0xff0d,
  Escape: 0xff1b,
  Home: 0xff50,
  Left: 0xff51,
  Up: 0xff52,
  Right: 0xff53,
  Down: 0xff54,
  End: 0xff57,
  Control_L: 0xffe3,
  Alt_L: 0xffe9,
  Delete: 0xffff,
};

// Keys that change nothing in the field, so come only as key events.
const KEYS_WITHOUT_INPUT = {
  Tab: KEYSYMS.Tab,
  Escape: KEYSYMS.Escape,
  ArrowLeft: KEYSYMS.Left,
  ArrowUp: KEYSYMS.Up,
  ArrowRight: KEYSYMS.Right,
  ArrowDown: KEYSYMS.Down,
  Home: KEYSYMS.Home,
  End: KEYSYMS.End,
  Delete: KEYSYMS.Delete,
};

const FILLER = '_'.repeat(64);

// The X keysym of one character: Latin-1 as itself, anything else as
// 0x01000000 + its code point.
export function keysymFor(character) {
  if (character === '\n') {
    return KEYSYMS.Return;
  }
  const codePoint = character.codePointAt(0);
  return (codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)
    ? codePoint
    : 0x01000000 + codePoint;
}

// What to send to turn `before` into `after`: how many backspaces, then
// which characters (whole code points).
export function edits(before, after) {
  const old = [...before];
  const now = [...after];
  let same = 0;
  while (same < old.length && same < now.length && old[same] === now[same]) {
    same += 1;
  }
  return { backspaces: old.length - same, typed: now.slice(same) };
}

export class OnScreenKeyboard {
  // `field` is a text area kept out of sight; `sendKey(keysym)` presses and
  // releases one key on the computer, with the held modifiers.
  constructor(field, sendKey) {
    this.field = field;
    this.sendKey = sendKey;
    this.reset();
    field.addEventListener('input', (event) => this.onInput(event));
    field.addEventListener('keydown', (event) => this.onKeyDown(event));
    field.addEventListener('blur', () => this.reset());
  }

  open() {
    this.reset();
    this.field.focus({ preventScroll: true });
  }

  isOpen() {
    return document.activeElement === this.field;
  }

  close() {
    this.field.blur();
  }

  reset() {
    this.field.value = FILLER;
    this.last = FILLER;
    this.field.setSelectionRange(FILLER.length, FILLER.length);
  }

  onInput(event) {
    const { backspaces, typed } = edits(this.last, this.field.value);
    for (let i = 0; i < backspaces; i += 1) {
      this.sendKey(KEYSYMS.BackSpace);
    }
    for (const character of typed) {
      this.sendKey(keysymFor(character));
    }
    this.last = this.field.value;
    // Room to delete into, and no run of text that grows without end; never
    // in the middle of a word the keyboard is still composing.
    if (!event.isComposing && this.last.length < FILLER.length / 2 || this.last.length > FILLER.length * 4) {
      this.reset();
    }
  }

  onKeyDown(event) {
    const keysym = KEYS_WITHOUT_INPUT[event.key];
    if (keysym !== undefined && !event.isComposing) {
      event.preventDefault();
      this.sendKey(keysym);
    }
  }
}
