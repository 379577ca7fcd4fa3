// What makes a page test fail however it asserts: anything the app would
// also get wrong in the shell, seen from outside the page.
import path from 'node:path';

// What the host must answer for what the page loaded.
const expectedTypes = {
  script: 'text/javascript',
  stylesheet: 'text/css',
  font: 'font/woff2',
};

// A missing asset is answered with index.html (status 200), so a request for
// a non-page path that comes back as HTML is a file the pages lack.
const assetExtensions = new Set(['.js', '.mjs', '.css', '.json', '.svg', '.woff2', '.md', '.png']);

export function watchPage(page, window, { origin, problem, pageErrorAllowed }) {
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const { url, lineNumber } = message.location();
    problem(`${window}: console error: ${message.text()}${url ? ` (${url}:${lineNumber})` : ''}`);
  });
  page.on('pageerror', (error) => {
    if (!pageErrorAllowed()) problem(`${window}: uncaught ${error.name}: ${error.message}`);
  });
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(origin) && !url.startsWith('data:'))
      problem(`${window}: request outside the app's origin: ${url}`);
  });
  page.on('response', (response) => {
    const url = new URL(response.url());
    if (url.origin !== new URL(origin).origin) return;
    const type = (response.headers()['content-type'] ?? '').split(';')[0].trim();
    const wanted = expectedTypes[response.request().resourceType()];
    if (wanted && type !== wanted) problem(`${window}: ${url.pathname} arrived as "${type}", not ${wanted}`);
    else if (type === 'text/html' && assetExtensions.has(path.extname(url.pathname)))
      problem(`${window}: ${url.pathname} is not among the pages' files (answered with index.html)`);
  });
  // A style sheet or script refused for its type never gets a response.
  page.on('requestfailed', (request) => {
    const url = new URL(request.url());
    if (url.origin === new URL(origin).origin)
      problem(`${window}: ${url.pathname} did not load (${request.failure()?.errorText})`);
  });
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame() && !frame.url().startsWith(origin) && frame.url() !== 'about:blank')
      problem(`${window}: navigated away to ${frame.url()}`);
  });
}
