// SPDX-License-Identifier: Apache-2.0
// The viewer page: reads the link, opens a session with the computer and
// gives noVNC its decrypted channel; tries again with a fresh handshake
// when the connection goes, waiting longer each time.
import RFB from '@novnc/novnc';

import { OnScreenKeyboard } from './keyboard.js';
import { defaultDeviceName } from './device_name.js';
import { describeDisplay, displayRect, displaysFromServerHello } from './displays.js';
import { describeFailure, failure, retryDelay } from './failure.js';
import { language, localized, setLanguage } from './i18n.js';
import { loadDeviceName, loadStaticKey, storeDeviceName, storeNewKey } from './identity.js';
import { connectURL, describeLinkError, parseViewerLink } from './link.js';
import { openSession } from './session.js';
import { Viewport } from './viewport.js';

const LINK_ITEM = 'kelomar.viewer.link';

const $ = (id) => document.getElementById(id);

function storageOf(name) {
  try {
    return window[name];
  } catch {
    return null; // refused by the browser's settings
  }
}

const local = storageOf('localStorage');
const tab = storageOf('sessionStorage');

// Texts of the page itself are Spanish in the HTML and go through the same
// lookup as every other text.
function localizePage() {
  document.documentElement.lang = language();
  for (const element of document.querySelectorAll('[data-l10n]')) {
    element.textContent = localized(element.textContent.trim());
  }
  for (const element of document.querySelectorAll('[data-l10n-attrs]')) {
    for (const name of element.dataset.l10nAttrs.split(' ')) {
      element.setAttribute(name, localized(element.getAttribute(name)));
    }
  }
}

// The link of this tab: from the address's fragment, which is first taken
// out of the address bar and then, when it reads, kept for this tab only;
// or as kept before. A new link that does not read replaces the kept one
// too, so that a reload does not quietly go back to another computer.
function readLink() {
  const fragment = location.hash.replace(/^#/, '');
  if (fragment === '') {
    let kept = '';
    try {
      kept = tab?.getItem(LINK_ITEM) ?? '';
    } catch {
      // Not readable here: as if nothing were kept.
    }
    return kept === '' ? { missing: true } : parseViewerLink(kept);
  }
  history.replaceState(null, '', location.pathname + location.search);
  const read = parseViewerLink(fragment);
  try {
    if (read.link) {
      tab?.setItem(LINK_ITEM, fragment);
    } else {
      tab?.removeItem(LINK_ITEM);
    }
  } catch {
    // Kept for this page only: a reload will need the link again.
  }
  return read;
}

function deviceName() {
  return loadDeviceName(local) || defaultDeviceName(navigator.userAgent, navigator.maxTouchPoints);
}

// What the status card shows: a line, a second one, and which buttons.
function showStatus(text, { detail = '', retry = false, newKey = false, alert = false } = {}) {
  const card = $('status');
  card.hidden = false;
  card.setAttribute('role', alert ? 'alert' : 'status');
  $('status-text').textContent = text;
  $('status-detail').textContent = detail;
  $('retry-button').hidden = !retry;
  $('new-key-button').hidden = !newKey;
}

// The keyboard and paste buttons work on a session that is up.
function setToolsEnabled(enabled) {
  $('keyboard-button').disabled = !enabled;
  $('paste-button').disabled = !enabled;
}

class Viewer {
  constructor(link, identity) {
    this.link = link;
    this.identity = identity;
    this.rfb = null;
    this.channel = null;
    this.displays = null;
    this.attempt = 0;
    this.retryTimer = null;
    this.countdown = null;
    this.waitingAfter = null; // the failure kind the back-off waits after
    this.abort = null;
    this.securityFailed = false;
    this.cancelled = false;
    this.remoteText = '';
    this.noticeTimer = null;
    this.modifiers = new Set();
    this.viewport = new Viewport($('stage'), $('screen'));
    this.keyboard = new OnScreenKeyboard($('keyboard-input'), (keysym) => this.press(keysym));
    this.canvasWatch = new MutationObserver(() => this.framebufferChanged());
    this.wire();
  }

  wire() {
    $('retry-button').addEventListener('click', () => this.connect());
    // Tapping the button must not take the focus from the field first, or
    // closing the keyboard would open it again.
    $('keyboard-button').addEventListener('pointerdown', (event) => event.preventDefault());
    $('keyboard-button').addEventListener('click', () => this.toggleKeyboard());
    $('keyboard-input').addEventListener('blur', () => this.keyboardClosed());
    $('paste-button').addEventListener('click', () => this.paste());
    $('copy-button').addEventListener('click', () => this.copyRemoteText());
    $('display-picker').addEventListener('change', () => this.showPickedDisplay());
    for (const key of document.querySelectorAll('#extra-keys button')) {
      // The on-screen keyboard stays open: the field keeps the focus.
      key.addEventListener('pointerdown', (event) => event.preventDefault());
      key.addEventListener('click', () => this.extraKey(key));
    }
    $('password-form').addEventListener('submit', (event) => {
      event.preventDefault();
      $('password-dialog').close();
      this.rfb?.sendCredentials({
        username: $('username-input').value,
        password: $('password-input').value,
      });
      $('password-input').value = '';
    });
    // Escape closes the dialog as the button does: no password, no session.
    const cancelPassword = () => {
      $('password-dialog').close();
      this.cancelled = true;
      this.rfb?.disconnect();
    };
    $('password-cancel').addEventListener('click', cancelPassword);
    $('password-dialog').addEventListener('cancel', cancelPassword);
    $('paste-cancel').addEventListener('click', () => $('paste-dialog').close());
    $('paste-form').addEventListener('submit', (event) => {
      event.preventDefault();
      $('paste-dialog').close();
      this.rfb?.clipboardPasteFrom($('paste-text').value);
      $('paste-text').value = '';
    });
    // Back on the page or the network: no reason to wait out the back-off,
    // unless the relay asked for the wait.
    const soon = () => {
      if (this.retryTimer !== null && this.waitingAfter !== 'rateLimited' && document.visibilityState === 'visible') {
        this.connect();
      }
    };
    document.addEventListener('visibilitychange', soon);
    window.addEventListener('online', soon);
  }

  connect() {
    this.stopWaiting();
    this.abort?.abort();
    this.abort = new AbortController();
    this.securityFailed = false;
    this.cancelled = false;
    $('display-picker').hidden = true;
    showStatus(localized('Conectando con {name}…', { name: this.link.name }));
    openSession({
      url: connectURL(this.link, location),
      hostKey: this.link.hostKey,
      psk: this.link.psk,
      staticKey: this.identity.secretKey,
      deviceName: deviceName(),
      signal: this.abort.signal,
    }).then(
      (session) => this.started(session),
      (reason) => {
        if (reason.kind !== 'aborted') {
          this.failed(reason);
        }
      },
    );
  }

  started({ channel, serverHello }) {
    this.channel = channel;
    this.displays = displaysFromServerHello(serverHello);
    channel.onend = (reason) => this.ended(reason);
    const rfb = new RFB($('screen'), channel, { shared: true });
    rfb.scaleViewport = true;
    rfb.resizeSession = false;
    rfb.showDotCursor = true;
    rfb.addEventListener('connect', () => this.connected());
    rfb.addEventListener('credentialsrequired', (event) => this.askCredentials(event.detail.types));
    rfb.addEventListener('securityfailure', () => {
      this.securityFailed = true;
    });
    rfb.addEventListener('clipboard', (event) => this.remoteCopied(event.detail.text));
    this.rfb = rfb;
  }

  connected() {
    this.attempt = 0;
    setToolsEnabled(true);
    $('status').hidden = true;
    document.title = this.link.name;
    const canvas = $('screen').querySelector('canvas');
    this.canvasWatch.observe(canvas, { attributes: true, attributeFilter: ['width', 'height'] });
    this.fillDisplayPicker();
    this.framebufferChanged();
  }

  framebufferChanged() {
    const canvas = $('screen').querySelector('canvas');
    if (canvas) {
      this.viewport.setFramebuffer(canvas.width, canvas.height, this.pickedRect());
    }
  }

  fillDisplayPicker() {
    const picker = $('display-picker');
    const displays = this.displays ?? [];
    picker.replaceChildren(new Option(localized('Todas las pantallas'), 'all'));
    displays.forEach((display, index) => {
      const label = localized('Pantalla {number}: {size}', { number: index + 1, size: describeDisplay(display) });
      picker.append(new Option(label, String(index)));
    });
    picker.hidden = displays.length < 2;
  }

  pickedRect() {
    const picked = $('display-picker').value;
    const canvas = $('screen').querySelector('canvas');
    if (picked === 'all' || !this.displays || !canvas) {
      return null;
    }
    return displayRect(this.displays, this.displays[Number(picked)], canvas.width, canvas.height);
  }

  showPickedDisplay() {
    this.viewport.show(this.pickedRect());
  }

  // The channel has closed; noVNC has let go of it already.
  ended(reason) {
    setToolsEnabled(false);
    this.canvasWatch.disconnect();
    this.rfb = null;
    this.channel = null;
    $('password-dialog').close();
    this.keyboard.close();
    if (reason === null && this.cancelled) {
      showStatus(localized('Desconectado.'), { retry: true });
      return;
    }
    if (reason === null && this.securityFailed) {
      showStatus(localized('El servidor VNC del equipo no aceptó la contraseña.'), { retry: true, alert: true });
      return;
    }
    this.failed(reason ?? failure('ended'));
  }

  failed(reason) {
    this.stopWaiting();
    const text = describeFailure(reason);
    const delay = retryDelay(reason, this.attempt);
    if (delay === null) {
      showStatus(text, { retry: true, alert: true });
      return;
    }
    this.attempt += 1;
    this.waitingAfter = reason.kind;
    const due = Date.now() + delay;
    const tick = () => {
      const seconds = Math.max(1, Math.ceil((due - Date.now()) / 1000));
      showStatus(text, { detail: localized('Se volverá a intentar en {seconds} s.', { seconds }), retry: true });
    };
    tick();
    this.countdown = setInterval(tick, 1000);
    this.retryTimer = setTimeout(() => this.connect(), delay);
  }

  stopWaiting() {
    clearTimeout(this.retryTimer);
    clearInterval(this.countdown);
    this.retryTimer = null;
    this.countdown = null;
  }

  askCredentials(types) {
    $('username-row').hidden = !types.includes('username');
    $('password-dialog').showModal();
  }

  // One key on the computer, with the modifiers pressed on the extra keys
  // row, which are let go of afterwards.
  press(keysym) {
    if (!this.rfb) {
      return;
    }
    for (const modifier of this.modifiers) {
      this.rfb.sendKey(modifier, null, true);
    }
    this.rfb.sendKey(keysym, null);
    for (const modifier of this.modifiers) {
      this.rfb.sendKey(modifier, null, false);
    }
    this.modifiers.clear();
    for (const key of document.querySelectorAll('#extra-keys [aria-pressed]')) {
      key.setAttribute('aria-pressed', 'false');
    }
  }

  extraKey(key) {
    const keysym = Number(key.dataset.keysym);
    if (key.hasAttribute('aria-pressed')) {
      const held = !this.modifiers.has(keysym);
      if (held) {
        this.modifiers.add(keysym);
      } else {
        this.modifiers.delete(keysym);
      }
      key.setAttribute('aria-pressed', String(held));
    } else {
      this.press(keysym);
    }
  }

  toggleKeyboard() {
    if (this.keyboard.isOpen()) {
      this.keyboard.close();
      return;
    }
    this.keyboard.open();
    $('extra-keys').hidden = false;
    $('keyboard-button').setAttribute('aria-pressed', 'true');
  }

  keyboardClosed() {
    $('extra-keys').hidden = true;
    $('keyboard-button').setAttribute('aria-pressed', 'false');
  }

  async paste() {
    if (!this.rfb) {
      return;
    }
    try {
      this.rfb.clipboardPasteFrom(await navigator.clipboard.readText());
      this.notify(localized('Texto enviado al portapapeles del equipo.'));
    } catch {
      // Not allowed here: the user pastes into a field of the page instead.
      $('paste-dialog').showModal();
    }
  }

  async remoteCopied(text) {
    this.remoteText = text;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Only a tap may write the clipboard in this browser.
      this.notify(localized('El equipo copió texto.'), true);
    }
  }

  async copyRemoteText() {
    $('notice').hidden = true;
    try {
      await navigator.clipboard.writeText(this.remoteText);
    } catch {
      this.notify(localized('Este navegador no deja copiar al portapapeles.'));
    }
  }

  notify(text, offerCopy = false) {
    $('notice-text').textContent = text;
    $('copy-button').hidden = !offerCopy;
    $('notice').hidden = false;
    clearTimeout(this.noticeTimer);
    this.noticeTimer = setTimeout(() => {
      $('notice').hidden = true;
    }, offerCopy ? 15000 : 4000);
  }
}

function openSettings(identity) {
  const input = $('name-input');
  input.value = loadDeviceName(local);
  input.placeholder = defaultDeviceName(navigator.userAgent, navigator.maxTouchPoints);
  $('name-error').hidden = true;
  $('storage-note').hidden = identity?.stored !== false;
  $('settings-dialog').showModal();
}

// `identity()` is the browser's key as it is when the dialog opens.
function wireSettings(identity) {
  $('settings-button').addEventListener('click', () => openSettings(identity()));
  $('settings-cancel').addEventListener('click', () => $('settings-dialog').close());
  $('settings-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (storeDeviceName(local, $('name-input').value.trim())) {
      $('settings-dialog').close();
    } else {
      $('name-error').hidden = false;
    }
  });
}

function start() {
  // First of all: the link's keys leave the address bar.
  const { link, error, missing } = readLink();
  setLanguage(navigator.language);
  localizePage();
  let identity = loadStaticKey(local);
  wireSettings(() => identity);
  if (missing) {
    showStatus(localized('Abre esta página con el enlace del visor que muestra Kelomar Dovevev en el equipo.'));
    return;
  }
  if (error) {
    showStatus(describeLinkError(error), { alert: true });
    return;
  }
  document.title = link.name;
  $('computer-name').textContent = link.name;
  const begin = () => new Viewer(link, identity).connect();
  if (identity.broken) {
    showStatus(localized('La clave de este navegador para esta página está dañada y no se puede leer.'), {
      detail: localized('Con una clave nueva, el equipo verá este navegador como un dispositivo nuevo.'),
      newKey: true,
      alert: true,
    });
    $('new-key-button').addEventListener(
      'click',
      () => {
        identity = storeNewKey(local);
        begin();
      },
      { once: true },
    );
    return;
  }
  begin();
}

start();
