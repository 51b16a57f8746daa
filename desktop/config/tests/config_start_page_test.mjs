// The start page's script, run in node against a small stand-in of its DOM, the page bridge and fetch:
// what it probes, what it saves, and what the button and the error line show.
//   node config_start_page_test.mjs <path of ui/index.html>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const html = readFileSync(process.argv[2], "utf8");
const script = html.match(/<script>([\s\S]*?)<\/script>/)[1];

class Element {
  constructor(id) {
    this.id = id;
    this.value = "";
    this.textContent = "";
    this.disabled = false;
    this.focused = false;
    this.listeners = {};
  }
  addEventListener(type, fn) { this.listeners[type] = fn; }
  focus() { this.focused = true; }
}

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// Loads the page with `bridge(command, args)` and `fetch(url, options)` standing in for the shell and the
// network. Answers the page's elements and what it called.
async function loadPage({ bridge, fetch, typed }) {
  const els = {};
  for (const id of ["form", "url", "connect", "error"]) els[id] = new Element(id);
  els.connect.textContent = "Conectar";
  const calls = { invoke: [], fetch: [] };
  const context = {
    document: { getElementById: (id) => els[id] },
    URL,
    Promise,
    Error,
    String,
    fetch: (url, options) => { calls.fetch.push({ url, options }); return fetch(url, options); },
  };
  context.window = context;
  if (bridge) {
    context.__QV__ = {
      invoke: (command, args) => { calls.invoke.push({ command, args }); return bridge(command, args); },
    };
  }
  vm.createContext(context);
  vm.runInContext(script, context);
  await settle();
  if (typed !== undefined) els.url.value = typed;
  const submit = () => els.form.listeners.submit({ preventDefault() { calls.prevented = true; } });
  return { els, calls, submit };
}

// Objects made inside the page's realm have other prototypes; compare their plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));
const settle = () => new Promise((r) => setImmediate(r));
const noServer = (command) => (command === "get_server" ? Promise.resolve(null) : Promise.resolve(null));
const answers = () => Promise.resolve({ status: 404, type: "opaque" });
const PROBE = "/admin/api/setup-status";
const UNREACHABLE = "Esse endereço não respondeu. Confira e tente de novo.";

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// Address handling: what is probed and what is saved.
for (const [typed, probe, saved] of [
  ["  vesk.example.com  ", "https://vesk.example.com" + PROBE, "https://vesk.example.com"],
  ["https://vesk.example.com", "https://vesk.example.com" + PROBE, "https://vesk.example.com"],
  ["HTTPS://Vesk.Example.com", "https://vesk.example.com" + PROBE, "HTTPS://Vesk.Example.com"],
  ["hTTp://10.0.0.5:8080", "http://10.0.0.5:8080" + PROBE, "hTTp://10.0.0.5:8080"],
  ["vesk.local:8443", "https://vesk.local:8443" + PROBE, "https://vesk.local:8443"],
  ["https://vesk.example.com/admin", "https://vesk.example.com" + PROBE, "https://vesk.example.com/admin"],
  ["https://vesk.example.com/admin/", "https://vesk.example.com" + PROBE, "https://vesk.example.com/admin/"],
  ["https://vesk.example.com:444/x/y?q=1#f", "https://vesk.example.com:444" + PROBE,
   "https://vesk.example.com:444/x/y?q=1#f"],
  ["\thttp://localhost:3000\n", "http://localhost:3000" + PROBE, "http://localhost:3000"],
]) {
  test(`"${typed}" is probed at ${probe} and saved as ${saved}`, async () => {
    const page = await loadPage({ bridge: noServer, fetch: answers, typed });
    await page.submit();
    assert.equal(page.calls.prevented, true);
    assert.deepEqual(plain(page.calls.fetch), [{ url: probe, options: { mode: "no-cors" } }]);
    assert.deepEqual(plain(page.calls.invoke.at(-1)), { command: "save_server", args: { url: saved } });
    // After a success the page waits for the app to move the window.
    assert.equal(page.els.connect.disabled, true);
    assert.equal(page.els.connect.textContent, "Conectando…");
    assert.equal(page.els.error.textContent, "");
    assert.equal(page.els.url.value, typed);
  });
}

test("any HTTP answer counts as reachable, 500 too", async () => {
  const page = await loadPage({ bridge: noServer, fetch: () => Promise.resolve({ status: 500 }), typed: "a.example" });
  await page.submit();
  assert.equal(page.calls.invoke.at(-1).command, "save_server");
});

test("an address that does not answer is not saved, and the button comes back", async () => {
  const page = await loadPage({
    bridge: noServer, fetch: () => Promise.reject(new TypeError("Load failed")), typed: " nada.example ",
  });
  await page.submit();
  assert.equal(page.calls.invoke.filter((c) => c.command === "save_server").length, 0);
  assert.equal(page.els.error.textContent, UNREACHABLE);
  assert.equal(page.els.connect.disabled, false);
  assert.equal(page.els.connect.textContent, "Conectar");
  assert.equal(page.els.url.value, " nada.example ", "the field keeps what was typed");
});

test("the command's error text is shown unchanged", async () => {
  const refusal = "O app só aceita http:// na rede interna (localhost, IP privado, nome .local/.lan ou Tailscale). " +
    "Para um endereço público, use https://.";
  const bridge = (command) => (command === "save_server" ? Promise.reject(refusal) : Promise.resolve(null));
  const page = await loadPage({ bridge, fetch: answers, typed: "http://vesk.example.com" });
  await page.submit();
  assert.equal(page.els.error.textContent, refusal);
  assert.equal(page.els.connect.disabled, false);
  assert.equal(page.els.connect.textContent, "Conectar");
});

test("an address that is no URL shows the URL parser's own message and probes nothing", async () => {
  const page = await loadPage({ bridge: noServer, fetch: answers, typed: "https://exa mple.com" });
  await page.submit();
  assert.equal(page.calls.fetch.length, 0);
  let expected;
  try { new URL(PROBE, "https://exa mple.com"); } catch (e) { expected = e.message; }
  assert.equal(page.els.error.textContent, expected);
  assert.equal(page.els.connect.disabled, false);
});

test("while a submission runs the button is disabled, and a new one clears the last error", async () => {
  const probe = deferred();
  let first = true;
  const fetch = () => (first ? ((first = false), Promise.reject(new TypeError("x"))) : probe.promise);
  const page = await loadPage({ bridge: noServer, fetch, typed: "vesk.example.com" });
  await page.submit();
  assert.equal(page.els.error.textContent, UNREACHABLE);
  const running = page.submit();
  await settle();
  assert.equal(page.els.error.textContent, "");
  assert.equal(page.els.connect.disabled, true);
  assert.equal(page.els.connect.textContent, "Conectando…");
  probe.resolve({ status: 200 });
  await running;
  assert.equal(page.calls.invoke.at(-1).command, "save_server");
});

test("without a page bridge, loading does not throw and a submission shows an error", async () => {
  const page = await loadPage({ bridge: null, fetch: answers, typed: "vesk.example.com" });
  await page.submit();
  assert.notEqual(page.els.error.textContent, "");
  assert.equal(page.els.connect.disabled, false);
  assert.equal(page.els.connect.textContent, "Conectar");
});

// Loading.
for (const [what, answer, field] of [
  ["the configured address fills the field", () => Promise.resolve("https://vesk.example.com/"),
   "https://vesk.example.com/"],
  ["no server leaves it empty", () => Promise.resolve(null), ""],
  ["an empty text leaves it empty", () => Promise.resolve(""), ""],
  ["a failed call leaves it empty and shows nothing", () => Promise.reject("falhou"), ""],
]) {
  test(`on load, ${what}`, async () => {
    const page = await loadPage({ bridge: answer, fetch: answers });
    assert.deepEqual(plain(page.calls.invoke), [{ command: "get_server", args: {} }]);
    assert.equal(page.els.url.value, field);
    assert.equal(page.els.url.focused, true);
    assert.equal(page.els.error.textContent, "");
  });
}

// The texts and attributes the page must carry.
test("texts and field attributes", () => {
  for (const text of [
    '<html lang="pt-BR">', "<title>Qel Vesk</title>", "<h1>Qel Vesk</h1>", "Conecte ao seu Qel Vesk",
    '<label for="url">Endereço do painel</label>',
    "O mesmo endereço que você abre no navegador (sem o /admin). O app abre direto na Gestão. " +
      "Depois dá para trocar pelo ícone da bandeja.",
    ">Conectar</button>", 'role="alert"', '<img src="icon.png" alt="">',
  ]) {
    assert.ok(html.includes(text), `missing: ${text}`);
  }
  const input = html.match(/<input[^>]*>/)[0];
  for (const attr of ['type="url"', "required", "autofocus", 'id="url"', 'placeholder="https://']) {
    assert.ok(input.includes(attr), `input lacks ${attr}`);
  }
});

let failed = 0;
for (const { name, fn } of tests) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}\n${e.stack}`);
  }
}
console.log(`${tests.length - failed}/${tests.length} passed`);
process.exit(failed ? 1 : 0);
