#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Opens a viewer link in headless Chromium and reports what the page shows.

    view_in_chromium.py URL REPORT (--frame | --status TEXT) [--limit SECONDS]
                        [--restart DRAWN RESTARTED]

Waits until the page draws the computer's screen (--frame: a canvas with
no pixel left transparent or black) or shows TEXT as its status, at most --limit seconds,
then writes REPORT, a JSON object:

    href      the page's address as it is then (location.href)
    status    the status text shown
    canvas    {"width", "height", "rgba": base64 of its pixels} or null
    console   every console message, each {"level", "message"}
    headers   {URL: {header: value}} of each response the page received
    reached   whether what was waited for came

With --restart (and --frame), once the screen is drawn the report so far
is written to DRAWN instead; then it waits for the file RESTARTED to appear
(made once the relay is back), and for the page to have shown its status
and drawn the screen again on a canvas of a new session, with the status
hidden. REPORT then holds what the page shows at that point, and also

    statuses  every status the page showed after DRAWN, each {"hidden", "text"}

Each of these waits has --limit seconds.
Chromium runs with a profile of its own, made for the run and removed after
it, with no background networking, and resolves no host name but the
loopback addresses it is given: nothing leaves this machine.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# The canvas noVNC draws on, its pixels base64-encoded in slices small
# enough for String.fromCharCode.
READ_CANVAS = """
const canvas = document.querySelector('#screen canvas');
if (!canvas || canvas.width === 0 || canvas.height === 0) {
  return null;
}
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let binary = '';
for (let i = 0; i < data.length; i += 0x8000) {
  binary += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
}
return {width: canvas.width, height: canvas.height, rgba: btoa(binary)};
"""

# Whether the canvas is drawn all over: no pixel is left transparent or
# black (the test's picture has none), so that a frame still arriving is not
# taken for the whole.
CANVAS_DRAWN = """
const canvas = document.querySelector('#screen canvas');
if (!canvas || canvas.width === 0 || canvas.height === 0) {
  return false;
}
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
for (let i = 0; i < data.length; i += 4) {
  if (data[i + 3] === 0 || (data[i] | data[i + 1] | data[i + 2]) === 0) {
    return false;
  }
}
return true;
"""

# From the first screen on, notes every change of the status card, so that
# one shown only briefly is not missed.
WATCH_STATUS = """
window.kelomarFirstCanvas = document.querySelector('#screen canvas');
window.kelomarStatuses = [];
const card = document.getElementById('status');
new MutationObserver(() => {
  const text = document.getElementById('status-text').textContent;
  const last = window.kelomarStatuses[window.kelomarStatuses.length - 1];
  if (!last || last.hidden !== card.hidden || last.text !== text) {
    window.kelomarStatuses.push({hidden: card.hidden, text: text});
  }
}).observe(card, {attributes: true, childList: true, subtree: true, characterData: true});
"""

# Whether the page is back: it showed its status since the first screen, the
# status is hidden again and a canvas other than the first one is drawn.
BACK = """
const canvas = document.querySelector('#screen canvas');
return window.kelomarStatuses.some(s => !s.hidden) &&
    document.getElementById('status').hidden &&
    canvas !== null && canvas !== window.kelomarFirstCanvas;
"""

STATUS = "const s = document.getElementById('status-text'); return s ? s.textContent : '';"


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ('--headless', '--disable-gpu', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--user-data-dir=' + profile, '--lang=es-ES',
                 # No name resolves: the only addresses are the loopback
                 # literals of the link.
                 '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    options.add_experimental_option('prefs', {'intl.accept_languages': 'es-ES,es'})
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL', 'performance': 'ALL'})
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def response_headers(driver):
    headers = {}
    for entry in driver.get_log('performance'):
        message = json.loads(entry['message'])['message']
        if message.get('method') == 'Network.responseReceived':
            response = message['params']['response']
            headers[response['url']] = response.get('headers', {})
    return headers


def wait_for(limit, reached):
    """Polls `reached` until it is true or `limit` seconds pass; its last answer."""
    deadline = time.monotonic() + limit
    while True:
        if reached():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


def report_of(driver, reached):
    return {
        'href': driver.execute_script('return location.href'),
        'status': driver.execute_script(STATUS),
        'canvas': driver.execute_script(READ_CANVAS),
        'console': [{'level': e['level'], 'message': e['message']}
                    for e in driver.get_log('browser')],
        'headers': response_headers(driver),
        'reached': reached,
    }


def write_json(path, value):
    """Writes `value` to `path` whole: a reader never sees half of it."""
    with open(path + '.part', 'w', encoding='utf-8') as out:
        json.dump(value, out)
    os.replace(path + '.part', path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('url')
    parser.add_argument('report')
    wanted = parser.add_mutually_exclusive_group(required=True)
    wanted.add_argument('--frame', action='store_true')
    wanted.add_argument('--status')
    parser.add_argument('--limit', type=float, default=30)
    parser.add_argument('--restart', nargs=2, metavar=('DRAWN', 'RESTARTED'))
    arguments = parser.parse_args()
    if arguments.restart and not arguments.frame:
        parser.error('--restart needs --frame')

    profile = tempfile.mkdtemp(prefix='kelomar-chromium-')
    driver = None
    try:
        driver = chromium(profile)
        driver.set_script_timeout(arguments.limit)
        driver.get(arguments.url)
        if arguments.frame:
            reached = wait_for(arguments.limit, lambda: driver.execute_script(CANVAS_DRAWN))
        else:
            reached = wait_for(arguments.limit,
                               lambda: driver.execute_script(STATUS) == arguments.status)
        if arguments.restart and reached:
            drawn, restarted = arguments.restart
            driver.execute_script(WATCH_STATUS)
            write_json(drawn, report_of(driver, reached))
            reached = (wait_for(arguments.limit, lambda: os.path.exists(restarted)) and
                       wait_for(arguments.limit, lambda: driver.execute_script(BACK) and
                                driver.execute_script(CANVAS_DRAWN)))
            report = report_of(driver, reached)
            report['statuses'] = driver.execute_script('return window.kelomarStatuses')
        else:
            report = report_of(driver, reached)
        write_json(arguments.report, report)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
