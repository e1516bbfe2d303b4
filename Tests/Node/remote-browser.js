// Orvo's remote page in a real browser: Debian's Chromium, driven by
// puppeteer-core (which downloads no browser of its own), as a phone of
// 390 x 844 CSS pixels with a touch screen.
// Usage: node remote-browser.js URL OSC-PORT PROFILE-DIR [SCREENSHOT-DIR]
// Prints one JSON line per step: what the page showed and did. At the step
// "restart" it waits for the caller to restart Orvo on the same ports.
"use strict";
const http = require("http");
const osc = require("osc");
const { report, openPhone, run } = require("./phone");

const [url, oscPort, profile, screenshots] = process.argv.slice(2);
const timeout = 15000;

// What every control shows, by parameter: a slider's value, a switch's state,
// a choice's index; and what assistive technology reads as its name.
function shown(page) {
    return page.evaluate(() => {
        const controls = {}, labels = {};
        for (const e of document.querySelectorAll("[data-parameter]")) {
            const role = e.getAttribute("role");
            controls[e.dataset.parameter] = role === "slider" ? Number(e.getAttribute("aria-valuenow"))
                                          : role === "switch" ? (e.getAttribute("aria-checked") === "true" ? 1 : 0)
                                          : Number(e.value);
            labels[e.dataset.parameter] = e.getAttribute("aria-label");
        }
        return { controls, labels };
    });
}

// The curve as drawn: a point per level, its y minus the level in dB.
function drawnCurve(page) {
    return page.$eval("#curve-line", (line) => line.getAttribute("points").split(" ").map((point) => -Number(point.split(",")[1])));
}

function waitForValue(page, label, value) {
    return page.waitForFunction((l, v) => {
        const e = document.querySelector(`[aria-label="${l}"]`);
        return e && Math.abs(Number(e.getAttribute("aria-valuenow")) - v) < 1e-3;
    }, { timeout }, label, value);
}

function sendOsc(address, value) {
    return new Promise((resolve, reject) => {
        const udp = new osc.UDPPort({ localAddress: "127.0.0.1", localPort: 0, remoteAddress: "127.0.0.1", remotePort: Number(oscPort), metadata: true });
        udp.on("error", reject);
        udp.on("ready", () => {
            udp.send({ address, args: [{ type: "f", value }] });
            setTimeout(() => { udp.close(); resolve(); }, 100);
        });
        udp.open();
    });
}

// A page of another site, open in the same browser, that knows the token and
// tries Orvo's WebSocket: its title says what became of it.
function foreignSite(webSocketUrl) {
    const server = http.createServer((request, response) => {
        response.setHeader("Content-Type", "text/html");
        response.end(`<script>
            const ws = new WebSocket(${JSON.stringify(webSocketUrl)});
            ws.onopen = () => { document.title = "open"; };
            ws.onclose = () => { if (document.title !== "open") document.title = "closed"; };
        </script>`);
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function main() {
    const { browser, page } = await openPhone(profile);

    try {
        await page.goto(url);
        await page.waitForSelector("#connection[data-state=connected]", { timeout });
        report("loaded", { ...await shown(page), curve: await drawnCurve(page) });

        if (screenshots) {
            await page.screenshot({ path: `${screenshots}/remote-phone.png` });
            await page.setViewport({ width: 1024, height: 768, isMobile: true, hasTouch: true });
            await page.screenshot({ path: `${screenshots}/remote-tablet.png` });
            await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
            await page.screenshot({ path: `${screenshots}/remote-tablet-light.png` });
            await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
            await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
        }

        // A finger drags the first band's gain to the right; keys step its frequency up.
        const gain = await page.$('[aria-label="BANDA 1 GAN"]');
        const box = await gain.boundingBox();
        const y = box.y + box.height - 16;
        await page.touchscreen.touchStart(box.x + box.width / 2, y);
        for (let dx = 10; dx <= 80; dx += 10)
            await page.touchscreen.touchMove(box.x + box.width / 2 + dx, y);
        await page.touchscreen.touchEnd();
        await page.focus('[aria-label="BANDA 1 FREC"]');
        for (let i = 0; i < 3; ++i)
            await page.keyboard.press("ArrowRight");
        await new Promise((resolve) => setTimeout(resolve, 500));
        report("touched", await shown(page));

        // A change made over OSC shows on the page.
        await sendOsc("/orvo/b3_gain", -6);
        await waitForValue(page, "BANDA 4 GAN", -6);
        report("oscShown", { curve: await drawnCurve(page) });

        // Snapshot 1 stored, the gain moved, snapshot 1 recalled; storing over it asks first.
        const stored = (await shown(page)).controls.b0_gain;
        await page.click("#store");
        await page.click(".snapshot");
        await page.waitForSelector(".snapshot.full", { timeout });
        await page.focus('[aria-label="BANDA 1 GAN"]');
        await page.keyboard.press("End");
        await waitForValue(page, "BANDA 1 GAN", 18);
        await page.click(".snapshot");
        await waitForValue(page, "BANDA 1 GAN", stored);
        const asked = new Promise((resolve) => page.once("dialog", (dialog) => { resolve(dialog.message()); dialog.dismiss(); }));
        await page.click("#store");
        await page.click(".snapshot");
        report("snapshot", { stored, question: await asked });

        // B holds the settings Orvo started with; back on A, the page's.
        const onA = (await shown(page)).controls;
        await page.click("#setting-b");
        await page.waitForSelector("#setting-b[aria-pressed=true]", { timeout });
        await new Promise((resolve) => setTimeout(resolve, 300));
        const onB = (await shown(page)).controls;
        await page.click("#setting-a");
        await page.waitForSelector("#setting-a[aria-pressed=true]", { timeout });
        await new Promise((resolve) => setTimeout(resolve, 300));
        report("ab", { onA, onB, backOnA: (await shown(page)).controls });

        // Orvo goes away and comes back: the page follows by itself.
        report("restart");
        await page.waitForSelector("#connection[data-state=offline]", { timeout: 30000 });
        await page.waitForSelector("#connection[data-state=connected]", { timeout: 60000 });
        await page.focus('[aria-label="SALIDA"]');
        await page.keyboard.press("End");
        await waitForValue(page, "SALIDA", 24);
        report("reconnected", await shown(page));

        // A wrong token, and a page of another origin that has the right one.
        const wrong = new URL(url);
        wrong.searchParams.set("token", "wrong");
        const intruder = await browser.newPage();
        const answer = await intruder.goto(wrong.href);
        const webSocketUrl = `ws://${new URL(url).host}/ws?token=${new URL(url).searchParams.get("token")}`;
        const site = await foreignSite(webSocketUrl);
        await intruder.goto(`http://127.0.0.1:${site.address().port}/`);
        await intruder.waitForFunction(() => document.title !== "", { timeout });
        site.close();
        report("refused", { wrongTokenStatus: answer.status(), foreignOrigin: await intruder.title() });
    } finally {
        await browser.close();
    }
}

run(main);
