// An update notice that the host gives out before the page has subscribed: the user who opens the window late
// still sees it, once. And an install that the system's package manager owns: the notice without a download.
import { createServer } from 'node:http';
import { once } from 'node:events';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, equal, PIPE, row, scenario } from './harness.mjs';
import { dismissFirstHire, goTo, mainShell, skipOnboarding } from './flows.mjs';

const VERSION = '9.9.9';

// A release feed on loopback offering VERSION for this machine.
async function startFeed() {
  const platform = `linux-${process.arch === 'arm64' ? 'aarch64' : 'x86_64'}`;
  const server = createServer((req, res) => {
    if (req.url !== '/latest.json') return res.writeHead(404).end();
    const manifest = {
      version: VERSION,
      notes: 'Sharper pencils for every desk',
      pub_date: '2026-12-01T09:00:00Z',
      platforms: { [platform]: { url: `http://127.0.0.1:${server.address().port}/artifact`, signature: 'c2lnbmF0dXJl' } },
    };
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { url: `http://127.0.0.1:${server.address().port}/latest.json`, close: () => new Promise((r) => server.close(r)) };
}

scenario('an update notice given before the page subscribed is still shown, once', async (t, system) => {
  const feed = await startFeed();
  try {
    // A first run that leaves onboarding behind, so that the next start opens on the office.
    await system.open();
    await skipOnboarding(system);
    await system.page.close();

    system.host.env.QUISKON_PIPE_UPDATE_ENDPOINT = feed.url;
    await system.restart({ reload: false });
    const notice = await system.host.waitEvent('update-available');
    equal(notice.payload.version, VERSION, 'the version the host offers');

    const page = await system.open();
    await mainShell(page);
    await dismissFirstHire(system);
    const banner = page.locator('[data-update-banner]');
    await row(t, 'the banner shows the notice, once', async () => {
      equal(await banner.count(), 1, 'banners');
      equal(await banner.locator('[data-update-text]').textContent(), `QuiskOn v${VERSION} is available — Sharper pencils for every desk`, 'the notice');
    });
    // Used to come back as if nothing had been tried: the failure went only to the console.
    await row(t, 'a failed install says why in the banner, which offers the update again', async () => {
      await banner.getByRole('button', { name: 'Update Now' }).click();
      const failure = banner.locator('[data-update-failure]');
      await failure.waitFor();
      check((await failure.textContent()).startsWith('Update failed: invalid signature'), await failure.textContent());
      check(await banner.getByRole('button', { name: 'Update Now' }).isEnabled(), 'Update Now is not offered again');
    });
    await row(t, 'a dismissed notice stays away', async () => {
      if ((await banner.count()) === 1) await banner.getByRole('button', { name: 'Dismiss' }).click();
      await goTo(page, 'Settings');
      await goTo(page, 'Office');
      await system.quiet();
      equal(await banner.count(), 0, 'banners after dismissing');
    });
  } finally {
    await feed.close();
  }
});

scenario('an install the package manager owns shows the notice but offers no download', async (t, system) => {
  const feed = await startFeed();
  // dpkg's file list of the package, naming the running host as one of its files.
  const lists = mkdtempSync(join(tmpdir(), 'quiskon-dpkg-info-'));
  writeFileSync(join(lists, 'quiskon.list'), `/.\n/usr\n${realpathSync(PIPE)}\n`);
  try {
    await system.open();
    await skipOnboarding(system);
    await system.page.close();

    system.host.env.QUISKON_PIPE_UPDATE_ENDPOINT = feed.url;
    system.host.env.QUISKON_PIPE_PACKAGE_LISTS = lists;
    await system.restart({ reload: false });
    await system.host.waitEvent('update-available');

    const page = await system.open();
    await mainShell(page);
    await dismissFirstHire(system);
    const banner = page.locator('[data-update-banner]');
    await row(t, 'the banner names the release and where to update it, with no Update Now', async () => {
      await banner.locator('[data-update-packaged]').waitFor();
      equal(await banner.locator('[data-update-text]').textContent(), `QuiskOn v${VERSION} is available — Sharper pencils for every desk`, 'the notice');
      equal(await banner.locator('[data-update-packaged]').textContent(), "Installed by a package: update it with your system's package manager.", 'where to update');
      equal(await banner.getByRole('button', { name: 'Update Now' }).count(), 0, 'Update Now buttons');
    });
    await row(t, 'Later still puts the banner away', async () => {
      await banner.getByRole('button', { name: 'Later' }).click();
      await banner.waitFor({ state: 'detached' });
    });
  } finally {
    await feed.close();
    rmSync(lists, { recursive: true, force: true });
  }
});
