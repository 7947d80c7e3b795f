// Which display the end-to-end tests run the program on, and the one list of tests that run
// on X11 only, with the reason. tests/e2e/run.sh runs every test with the program on Xvfb;
// `tests/e2e/run.sh --wayland` runs them again with the program on weston's headless
// compositor (no X server for the program) and skips those listed here.
import { test as nodeTest } from 'node:test';

export const WAYLAND = Boolean(process.env.ZANFO_E2E_WAYLAND);

const KEYS = "sends keys or pointer clicks (xdotool): weston's headless compositor has no input devices";
const GEOMETRY = "reads or sets a window's position on screen (X11): a Wayland client's windows have none it can know";
const DIALOG = 'answers a dialog window with keys (xdotool), found by its X11 window';
const CLIPBOARD = 'owns the X clipboard; with no input device the headless compositor offers no clipboard (no seat)';
const FOCUS = 'moves and reads the keyboard focus (xdotool): the headless compositor has no keyboard to focus';
const CLOSE = "closes its window as the window manager's close button would and checks what ends with it: no Wayland client may close another's window";
const PIXELS = "samples the window's pixels through X11 (x11probe) from its first map";
const SCREEN_AT = "reads the screen where the window sits at the screen's corner; the compositor chooses where a Wayland window goes";

export const X11_ONLY = new Map([
  ['the login survives a restart: the cookies of the page and of the server come back, kept where only the user can read them', KEYS],
  ['a service that sends the window to another host ends on a built-in page that says so, with "Tentar de novo"', KEYS],
  ["plain http to the service's host is refused like a failed secure connection: nothing is asked of it", KEYS],
  ['an answer for a document that has gone settles nothing in the next one', DIALOG],
  ['keys reach the page while git hangs on a FIFO index and while a huge folder is listed', KEYS],
  ['the page drives the agent, git, the listing and the bindings through the bridge', CLOSE],
  ['the folder picker answers the chosen folder, and null when cancelled', DIALOG],
  ['zoom keys step the page through the ladder; the level comes back for the window', KEYS],
  ['Ctrl+F finds in the page: case-insensitive, next and previous, wrapping round; Escape closes', KEYS],
  ['a page that handles Ctrl+F itself keeps it', KEYS],
  ['Alt+Left and Alt+Right move through the service pages, never back onto the splash', KEYS],
  ['a placement left on a monitor that is gone comes back on screen', GEOMETRY],
  ['clicking a price-alert notification brings back the window whose page asked', FOCUS],
  ['Ctrl+P and window.print() open the print dialog; printing to a file writes a PDF', DIALOG],
  ['a misspelt Portuguese word gets suggestions in the context menu', KEYS],
  ['the spelling dictionaries load on the first edit: a click into a text field', KEYS],
  ['the spelling dictionaries load on the first edit: typing into the field the page focused', KEYS],
  ['the spelling dictionaries load on the first edit: the context menu on a text field', KEYS],
  ['Shift+Tab out of the field the page focused loads no dictionaries', KEYS],
  ['a window opens with its status line focused; offline, Tab and Shift+Tab go round the two buttons and never to nothing', KEYS],
  ['the failed page says what failed: its focused button is described by it, and an alert holds it', KEYS],
  ['with a slow service, Space on "Tentar agora" keeps the focus on the page and Enter works after it', KEYS],
  ['the menus have mnemonics: Alt+A, N opens a window; Alt+J, S opens the about card, whose Shift+Tab stays inside', KEYS],
  ["the find bar names its controls and its match count is the entry's description", KEYS],
  ['a page that stops answering: the bar is an alert, takes the focus, Tab moves between its buttons, Enter reloads', KEYS],
  ['a page that paints no background of its own shows its black text on white', SCREEN_AT],
  ["a link's context menu opens it in the system browser and offers no new window inside", KEYS],
  ['a development build opens the splash from the development server, with live reload', SCREEN_AT],
  ['Ctrl+N opens a window on the splash; Ctrl+R reloads; closing one keeps the other; Ctrl+Q quits', KEYS],
  ['"Sobre o Zanfo Desktop" shows the about card with build, server and environment', KEYS],
  ['window.confirm asks the user and answers what was chosen', KEYS],
  ['an image on the clipboard reaches the page on paste; reading it unasked is refused', CLIPBOARD],
  ['a foreign frame clicked right after the user pasted reads nothing from the clipboard', CLIPBOARD],
  ['the window opens on the splash, which probes the service and hands over', GEOMETRY],
  ['a moved and resized window comes back at the same place and size', GEOMETRY],
  ['a corrupt placement file means default placement and is kept aside', GEOMETRY],
  ['foreign and mail addresses go to the system handler; internal ones load inside', KEYS],
  ['top-level navigations to a foreign host send nothing there and are handed over once', KEYS],
  ['a killed web process brings the page back, four crashes end on the built-in page, whose button brings the service back', KEYS],
  ['a crash whose reload fails shows the built-in page, whose button hands over once the service is back', KEYS],
  ['a page that stops answering shows the bar; "Recarregar" brings it back', KEYS],
  ['"Abrir mesmo assim" with the service down shows the built-in page; "Tentar de novo" and Ctrl+R go back through the probe', KEYS],
  ["from its first frame a window shows the splash's dark background, never a light one: first window, Ctrl+N and hand-over", PIXELS],
  ['the bridge answers every round while documents come and go during a flood', KEYS],
  ['a second launch brings the window used last to the front and ends at once', FOCUS],
  ['the desktop entry\'s "Nova janela" opens a window in the running program', FOCUS],
  ['what an agent starts outlives neither quit nor anything else, however it detaches', KEYS],
  ['an error stream nobody reads does not hold up quitting', KEYS],
  ['an agent that kills its guard leaves nothing behind after quit', KEYS],
  ['an agent that stops its guard leaves nothing behind after quit', KEYS],
  ['a window that cannot be built does not keep the program running', CLOSE],
]);

// node:test's test(), skipping on Wayland what needs X11. Options stay as the test gives them.
export function test(name, ...rest) {
  const reason = WAYLAND && X11_ONLY.get(name);
  if (!reason) return nodeTest(name, ...rest);
  const fn = rest.at(-1);
  const options = rest.length > 1 ? rest[0] : {};
  return nodeTest(name, { ...options, skip: `X11 only: ${reason}` }, fn);
}

// A test that runs with the program on Wayland only.
export function waylandTest(name, ...rest) {
  const fn = rest.at(-1);
  const options = rest.length > 1 ? rest[0] : {};
  return nodeTest(name, { ...options, skip: WAYLAND ? options.skip : 'Wayland only' }, fn);
}
