// SPDX-License-Identifier: Apache-2.0
// The name the computer lists this browser under unless the user gives
// one: the browser and the platform, "Chrome en Android".
import { localized } from './i18n.js';

// The first match wins: several browsers name Chrome or Safari too.
const BROWSERS = [
  [/EdgA?\/|EdgiOS\//, 'Edge'],
  [/OPR\/|OPiOS\//, 'Opera'],
  [/SamsungBrowser\//, 'Samsung Internet'],
  [/Firefox\/|FxiOS\//, 'Firefox'],
  [/Chrome\/|CriOS\//, 'Chrome'],
  [/Safari\//, 'Safari'],
];

const PLATFORMS = [
  [/Android/, 'Android'],
  [/iPhone|iPod/, 'iPhone'],
  [/iPad/, 'iPad'],
  [/CrOS/, 'ChromeOS'],
  [/Windows/, 'Windows'],
  [/Macintosh|Mac OS X/, 'macOS'],
  [/Linux|X11/, 'Linux'],
];

const first = (table, text) => table.find(([pattern]) => pattern.test(text))?.[1];

// From navigator.userAgent and navigator.maxTouchPoints: an iPad asking
// for desktop sites says Macintosh, but has a touch screen.
export function defaultDeviceName(userAgent, maxTouchPoints = 0) {
  const browser = first(BROWSERS, userAgent) ?? localized('Navegador');
  let platform = first(PLATFORMS, userAgent);
  if (platform === 'macOS' && maxTouchPoints > 1) {
    platform = 'iPad';
  }
  return platform ? localized('{browser} en {platform}', { browser, platform }) : browser;
}
