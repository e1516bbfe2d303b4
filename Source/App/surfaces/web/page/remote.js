// Orvo's remote page. Everything it shows comes from Orvo over one WebSocket:
// the parameters with their names, ranges and texts, every change whatever
// made it, and the response curve as the editor computes it. The page only
// says what the user did; Orvo limits, snaps and answers. No polling: when
// the socket closes, the page tries again with a growing pause.
"use strict";

// The page's own words; the parameters' come from Orvo.
const words = {
    connected: "Conectado",
    connecting: "Conectando…",
    offline: (seconds) => `Sin conexión · reintento en ${seconds} s`,
    denied: "Acceso denegado: abre la dirección con el token que muestra Orvo",
    refused: (reason) => `Orvo no lo aceptó: ${reason}`,
    copy: (from, to) => `${from}→${to}`,
    copyTitle: (from, to) => `Copiar el ajuste ${from} en el ${to}`,
    recall: (n, full) => full ? `Recuperar la instantánea ${n}` : `Instantánea ${n}, vacía`,
    store: (n) => `Guardar en la instantánea ${n}`,
    replace: (n) => `La instantánea ${n} ya guarda un ajuste. ¿Sustituirlo por el actual?`,
    ring: (hz) => `Acople a ${formatHz(hz)}`,
    cut: (band, gain, q) => `banda ${band + 1}: ${decimal(gain, 1)} dB, Q ${decimal(q, 1)}`,
    noBand: "no queda banda libre",
    apply: "Aplicar",
    applyLabel: (n, hz) => `Aplicar el corte ${n} a ${formatHz(hz)}`,
};

// Numbers as Spanish writes them, with a decimal comma.
function decimal(x, digits) {
    return x.toFixed(digits).replace(".", ",");
}

function formatHz(hz) {
    return hz >= 1000 ? `${decimal(hz / 1000, 2)} kHz` : `${Math.round(hz)} Hz`;
}

// How a quantity answers a drag or a key: frequency and Q on a logarithmic
// travel, gains in dB; a step is a key press (a tenth of it in fine mode).
const feels = {
    freq: { log: true, step: 0.01 },
    q: { log: true, step: 0.01 },
    gain: { log: false, step: 0.5 },
    master: { log: false, step: 0.5 },
};
const fineFactor = 0.1;
const firstRetryMs = 500, longestRetryMs = 8000;

const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);

let socket = null;
let retryMs = firstRetryMs;
let denied = false;
let parameters = [];
const controls = new Map(); // parameter id -> { set(value, text) }
const values = new Map();   // parameter id -> value
let curveHz = [20, 20000];
let activeSetting = "A";
let snapshots = [];
let fine = false;
let storing = false;
let selectedBand = 0;
let spectrumShown = false;
let smoothed = false;

// ---------------------------------------------------------------------------
// The connection

function connect() {
    showConnection("connecting", words.connecting);
    const ws = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(token)}`);
    socket = ws;
    ws.onmessage = (event) => receive(JSON.parse(event.data));
    ws.onclose = (event) => {
        if (socket !== ws)
            return;
        socket = null;
        // 1008: Orvo replaced the token.
        if (event.code === 1008)
            return deny();
        retryLater();
    };
}

function retryLater() {
    const delay = retryMs;
    retryMs = Math.min(2 * retryMs, longestRetryMs);
    showConnection("offline", words.offline(Math.ceil(delay / 1000)));
    setTimeout(async () => {
        // A token Orvo no longer takes is told apart from Orvo being away.
        try {
            const answer = await fetch(location.href, { method: "HEAD", cache: "no-store" });
            if (answer.status === 401)
                return deny();
        } catch (away) {
            // Orvo is not there yet: the socket says so again.
        }
        if (!socket && !denied)
            connect();
    }, delay + Math.random() * 250);
}

// Back from sleep or a network change: no need to wait for the pause.
function reconnectNow() {
    if (!socket && !denied) {
        retryMs = firstRetryMs;
        connect();
    }
}
document.addEventListener("visibilitychange", () => { if (!document.hidden) reconnectNow(); });
window.addEventListener("online", reconnectNow);

function deny() {
    denied = true;
    showConnection("denied", words.denied);
}

function showConnection(state, text) {
    $("connection").dataset.state = state;
    $("connection-text").textContent = text;
    document.body.classList.toggle("offline", state !== "connected");
}

function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN)
        socket.send(JSON.stringify(message));
}

// A dragged control sends at most once a frame's time, and its last value always.
const sendIntervalMs = 16;
const pending = new Map();
let flushTimer = null;

function flush() {
    clearTimeout(flushTimer);
    flushTimer = null;
    for (const [parameter, value] of pending)
        send({ kind: "set", parameter, value });
    pending.clear();
}

function sendValue(id, value) {
    pending.set(id, value);
    if (flushTimer === null)
        flushTimer = setTimeout(flush, sendIntervalMs);
}

function receive(message) {
    if (message.kind === "hello") {
        retryMs = firstRetryMs;
        build(message);
        apply(message);
        showConnection("connected", words.connected);
        askForSpectrum();
    } else if (message.kind === "state") {
        apply(message);
    } else if (message.kind === "spectrum") {
        showSpectrum(message);
    } else if (message.kind === "refused") {
        showNotice(words.refused(message.reason));
    }
}

function apply(state) {
    for (const [id, [value, text]] of Object.entries(state.values || {})) {
        values.set(id, value);
        const control = controls.get(id);
        if (control)
            control.set(value, text);
    }
    if (state.ab !== undefined)
        showSetting(state.ab);
    if (state.bypassed !== undefined)
        showBypass(state.bypassed);
    if (state.snapshots !== undefined)
        showSnapshots(state.snapshots);
    if (state.curve !== undefined)
        showCurve(state.curve);
    if (state.ringing !== undefined)
        showRinging(state.ringing);
    if (state.values)
        showBandMarker();
}

let noticeTimer = null;
function showNotice(text) {
    const notice = $("notice");
    notice.textContent = text;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { notice.hidden = true; }, 4000);
}

// ---------------------------------------------------------------------------
// The controls, made from what Orvo says of its parameters

function build(hello) {
    parameters = hello.parameters;
    curveHz = hello.curveHz;
    controls.clear();
    const tabs = $("bands"), panels = $("controls"), output = $("output");
    tabs.replaceChildren();
    panels.replaceChildren();
    output.replaceChildren();

    hello.bands.forEach((name, band) => {
        const tab = element("button", { type: "button", role: "tab", id: `tab-${band}`, "aria-controls": `band-${band}` }, name);
        tab.addEventListener("click", () => selectBand(band));
        tab.addEventListener("keydown", (event) => {
            const next = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
            if (next) {
                selectBand((band + next + hello.bands.length) % hello.bands.length);
                $(`tab-${selectedBand}`).focus();
            }
        });
        tabs.append(tab);

        const panel = element("div", { class: "band", id: `band-${band}`, role: "tabpanel", "aria-labelledby": `tab-${band}` });
        const heading = element("div", { class: "band-heading" }, element("h2", {}, name));
        panel.append(heading);
        for (const p of parameters.filter((p) => p.band === band)) {
            const control = makeControl(p);
            (p.quantity === "on" || p.quantity === "type" ? heading : panel).append(control.element);
            controls.set(p.id, control);
        }
        panels.append(panel);
    });

    for (const p of parameters.filter((p) => p.band < 0)) {
        const control = makeControl(p);
        output.append(control.element);
        controls.set(p.id, control);
    }

    document.querySelectorAll(".snapshot").forEach((button) => button.remove());
    $("snapshots").append(...Array.from({ length: hello.snapshots.length }, (_, i) => {
        const button = element("button", { type: "button", class: "snapshot" }, String(i + 1));
        button.addEventListener("click", () => snapshotPressed(i + 1));
        return button;
    }));

    selectBand(Math.min(selectedBand, hello.bands.length - 1));
    drawGrid();
}

function element(tag, attributes, ...children) {
    const e = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes))
        e.setAttribute(name, value);
    e.append(...children);
    return e;
}

function selectBand(band) {
    selectedBand = band;
    document.querySelectorAll("#bands [role=tab]").forEach((tab, i) => {
        tab.setAttribute("aria-selected", String(i === band));
        tab.tabIndex = i === band ? 0 : -1;
    });
    document.querySelectorAll(".band").forEach((panel, i) => panel.classList.toggle("selected", i === band));
    showBandMarker();
}

function makeControl(p) {
    const control = p.quantity === "on" ? makeSwitch(p) : p.choices ? makeChoice(p) : makeSlider(p);
    control.element.dataset.parameter = p.id;
    return control;
}

function makeSwitch(p) {
    const button = element("button", { type: "button", role: "switch", class: "switch", "aria-label": p.label, "aria-checked": "false" }, p.caption);
    button.addEventListener("click", () => send({ kind: "set", parameter: p.id, value: values.get(p.id) > 0.5 ? 0 : 1 }));
    return {
        element: button,
        set: (value) => button.setAttribute("aria-checked", String(value > 0.5)),
    };
}

function makeChoice(p) {
    const select = element("select", { "aria-label": p.label, class: "choice" },
                           ...p.choices.map((name, i) => element("option", { value: String(i) }, name)));
    select.addEventListener("change", () => send({ kind: "set", parameter: p.id, value: Number(select.value) }));
    return {
        element: select,
        set: (value) => { select.value = String(Math.round(value)); },
    };
}

// A horizontal slider: dragged anywhere along it by as far as the finger
// moves (a tenth of that in fine mode), or stepped with the keys.
function makeSlider(p) {
    const feel = feels[p.quantity] || feels.gain;
    const low = feel.log ? Math.log(p.min) : p.min, high = feel.log ? Math.log(p.max) : p.max;
    const travelOf = (value) => ((feel.log ? Math.log(value) : value) - low) / (high - low);
    const valueAt = (travel) => {
        const v = low + Math.min(1, Math.max(0, travel)) * (high - low);
        return feel.log ? Math.exp(v) : v;
    };

    const fill = element("span", { class: "fill" });
    const thumb = element("span", { class: "thumb" });
    const text = element("span", { class: "value", "aria-hidden": "true" });
    const track = element("span", { class: "track" }, fill, thumb);
    const slider = element("div", { class: "slider", role: "slider", tabindex: "0", "aria-label": p.label,
                                    "aria-orientation": "horizontal", "aria-valuemin": String(p.min), "aria-valuemax": String(p.max) },
                           element("span", { class: "caption", "aria-hidden": "true" }, p.caption), text, track);

    let shown = p.default;
    let drag = null;

    const show = (value, valueText) => {
        shown = value;
        const travel = travelOf(value);
        fill.style.width = `${100 * travel}%`;
        thumb.style.left = `${100 * travel}%`;
        slider.setAttribute("aria-valuenow", String(value));
        if (valueText !== undefined) {
            text.textContent = valueText;
            slider.setAttribute("aria-valuetext", valueText);
        }
    };
    const change = (value) => {
        show(value);
        sendValue(p.id, value);
    };

    slider.addEventListener("pointerdown", (event) => {
        slider.setPointerCapture(event.pointerId);
        slider.focus();
        drag = { x: event.clientX, travel: travelOf(shown), width: track.getBoundingClientRect().width || 1 };
        slider.classList.add("dragging");
    });
    slider.addEventListener("pointermove", (event) => {
        if (drag)
            change(valueAt(drag.travel + (event.clientX - drag.x) / drag.width * (fine ? fineFactor : 1)));
    });
    const release = () => {
        flush();
        drag = null;
        slider.classList.remove("dragging");
        show(values.get(p.id) ?? shown);
    };
    slider.addEventListener("pointerup", release);
    slider.addEventListener("pointercancel", release);

    slider.addEventListener("keydown", (event) => {
        const step = (fine || event.shiftKey ? fineFactor : 1) * feel.step;
        const steps = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1, PageUp: 10, PageDown: -10 }[event.key];
        let value;
        if (steps !== undefined)
            value = feel.log ? valueAt(travelOf(shown) + steps * step) : Math.min(p.max, Math.max(p.min, shown + steps * step));
        else if (event.key === "Home")
            value = p.min;
        else if (event.key === "End")
            value = p.max;
        else
            return;
        event.preventDefault();
        change(value);
    });

    return {
        element: slider,
        // While dragged, the finger leads and Orvo's answers only set the text.
        set: (value, valueText) => drag ? (text.textContent = valueText, slider.setAttribute("aria-valuetext", valueText)) : show(value, valueText),
    };
}

// ---------------------------------------------------------------------------
// A/B, bypass, undo, snapshots

function showSetting(setting) {
    activeSetting = setting;
    const other = setting === "A" ? "B" : "A";
    $("setting-a").setAttribute("aria-pressed", String(setting === "A"));
    $("setting-b").setAttribute("aria-pressed", String(setting === "B"));
    $("copy").textContent = words.copy(setting, other);
    $("copy").title = words.copyTitle(setting, other);
}

function showBypass(bypassed) {
    $("bypass").setAttribute("aria-pressed", String(bypassed));
    $("bypassed-banner").hidden = !bypassed;
    document.body.classList.toggle("bypassed", bypassed);
}

function showSnapshots(full) {
    snapshots = full;
    document.querySelectorAll(".snapshot").forEach((button, i) => {
        button.classList.toggle("full", Boolean(full[i]));
        button.setAttribute("aria-label", storing ? words.store(i + 1) : words.recall(i + 1, full[i]));
    });
}

function snapshotPressed(number) {
    if (!storing)
        return send({ kind: "recall", snapshot: number });
    setStoring(false);
    if (!snapshots[number - 1] || confirm(words.replace(number)))
        send({ kind: "store", snapshot: number });
}

function setStoring(on) {
    storing = on;
    $("store").setAttribute("aria-pressed", String(on));
    document.body.classList.toggle("storing", on);
    showSnapshots(snapshots);
}

$("setting-a").addEventListener("click", () => send({ kind: "ab", setting: "A" }));
$("setting-b").addEventListener("click", () => send({ kind: "ab", setting: "B" }));
$("copy").addEventListener("click", () => send({ kind: "copy", to: activeSetting === "A" ? "B" : "A" }));
$("bypass").addEventListener("click", () => send({ kind: "bypass", bypassed: $("bypass").getAttribute("aria-pressed") !== "true" }));
$("undo").addEventListener("click", () => send({ kind: "undo" }));
$("redo").addEventListener("click", () => send({ kind: "redo" }));
$("store").addEventListener("click", () => setStoring(!storing));
$("fine").addEventListener("click", () => {
    fine = !fine;
    $("fine").setAttribute("aria-pressed", String(fine));
});

// ---------------------------------------------------------------------------
// The response curve: one point per value Orvo sends, x its index, y minus
// its level in dB, so that the drawing holds Orvo's figures themselves.

const svgNamespace = "http://www.w3.org/2000/svg";
const shownDb = 24;
let curvePoints = 256;

function xOfFrequency(hz) {
    return (curvePoints - 1) * Math.log(hz / curveHz[0]) / Math.log(curveHz[1] / curveHz[0]);
}

function svgElement(tag, attributes) {
    const e = document.createElementNS(svgNamespace, tag);
    for (const [name, value] of Object.entries(attributes))
        e.setAttribute(name, value);
    return e;
}

const gridDb = [-18, -12, -6, 0, 6, 12, 18];
const gridHz = [50, 100, 200, 500, 1000, 2000, 5000, 10000];

function drawGrid() {
    const lines = [];
    for (const db of gridDb)
        lines.push(svgElement("line", { x1: 0, x2: curvePoints - 1, y1: -db, y2: -db, class: db === 0 ? "zero" : "" }));
    for (const hz of gridHz)
        lines.push(svgElement("line", { x1: xOfFrequency(hz), x2: xOfFrequency(hz), y1: -shownDb, y2: shownDb }));
    lines.push(svgElement("line", { id: "band-marker", x1: 0, x2: 0, y1: -shownDb, y2: shownDb }));
    $("grid").replaceChildren(...lines);
    drawScale();
}

// The grid's figures over the plot, where the stretched drawing cannot hold
// text: hertz along the foot, the curve's dB at the left and, while the
// spectrum shows, its dBFS at the right.
function drawScale() {
    const label = (text, className, style) => {
        const span = element("span", { class: className }, text);
        Object.assign(span.style, style);
        return span;
    };
    const hzText = (hz) => (hz < 1000 ? String(hz) : `${hz / 1000}k`) + (hz === gridHz[0] ? " Hz" : "");
    const percentDown = (db, top, range) => `${100 * (top - db) / range}%`;
    $("scale").replaceChildren(
        ...gridHz.map((hz) => label(hzText(hz), "hz", { left: `${100 * xOfFrequency(hz) / (curvePoints - 1)}%` })),
        ...gridDb.map((db) => label(db > 0 ? `+${db}` : String(db), "db", { top: percentDown(db, shownDb, 2 * shownDb) })),
        ...[-24, -48, -72].map((db) => label(String(db), "dbfs", { top: percentDown(db, spectrumTopDb, spectrumRangeDb) })),
        label("dBFS", "dbfs unit", { top: "0%" }));
}

function showCurve(levels) {
    if (levels.length !== curvePoints) {
        curvePoints = levels.length;
        $("curve").setAttribute("viewBox", `0 ${-shownDb} ${curvePoints - 1} ${2 * shownDb}`);
        drawGrid();
    }
    $("curve-line").setAttribute("points", levels.map((db, i) => `${i},${-db}`).join(" "));
}

// The selected band's frequency, where it is switched on.
function showBandMarker() {
    const marker = $("band-marker");
    const prefix = parameters.find((p) => p.band === selectedBand && p.quantity === "freq");
    const on = parameters.find((p) => p.band === selectedBand && p.quantity === "on");
    if (!marker || !prefix || !on)
        return;
    const x = xOfFrequency(values.get(prefix.id));
    marker.setAttribute("x1", x);
    marker.setAttribute("x2", x);
    marker.classList.toggle("off", !(values.get(on.id) > 0.5));
}

// ---------------------------------------------------------------------------
// The spectrum, behind the curve: Orvo sends it only while the page shows it
// and is in view. Levels in dB of a full-scale sine, 0 dB at the top of the
// graph and -96 dB at its foot.

const spectrumTopDb = 0, spectrumRangeDb = 96;

function yOfLevel(db) {
    return -shownDb + 2 * shownDb * (spectrumTopDb - db) / spectrumRangeDb;
}

function askForSpectrum() {
    send({ kind: "spectrum", show: spectrumShown && !document.hidden, smoothed });
}

function showSpectrum(message) {
    const points = (levels) => levels.map((db, i) => `${i},${yOfLevel(Math.max(db, spectrumTopDb - spectrumRangeDb))}`).join(" ");
    $("spectrum-in").setAttribute("points", points(message.in));
    $("spectrum-out").setAttribute("points", points(message.out));
    $("peak-in").setAttribute("points", points(message.inPeak));
    $("peak-out").setAttribute("points", points(message.outPeak));
}

$("show-spectrum").addEventListener("click", () => {
    spectrumShown = !spectrumShown;
    $("show-spectrum").setAttribute("aria-pressed", String(spectrumShown));
    $("spectrum").hidden = !spectrumShown;
    $("scale").classList.toggle("spectrum", spectrumShown);
    askForSpectrum();
});

$("smooth").addEventListener("click", () => {
    smoothed = !smoothed;
    $("smooth").setAttribute("aria-pressed", String(smoothed));
    askForSpectrum();
});

$("clear-peaks").addEventListener("click", () => send({ kind: "clearPeaks" }));
document.addEventListener("visibilitychange", askForSpectrum);

// ---------------------------------------------------------------------------
// The ringing finder: armed here or anywhere, it lists a cut for each ring it
// heard; a tap applies one, as one step to undo.

let ringingArmed = false;

function showRinging(ringing) {
    ringingArmed = ringing.armed;
    $("ringing").setAttribute("aria-pressed", String(ringingArmed));
    const items = ringing.proposals.map((cut, i) => {
        const text = `${words.ring(cut.hz)} → ${cut.band === undefined ? words.noBand : words.cut(cut.band, cut.gain, cut.q)}`;
        const button = element("button", { type: "button", class: "apply", "aria-label": words.applyLabel(i + 1, cut.hz) }, words.apply);
        button.disabled = cut.band === undefined;
        button.addEventListener("click", () => send({ kind: "applyCut", proposal: i + 1 }));
        return element("li", {}, element("span", {}, text), button);
    });
    $("proposals").replaceChildren(...items);
}

$("ringing").addEventListener("click", () => send({ kind: "ringing", armed: !ringingArmed }));

connect();
