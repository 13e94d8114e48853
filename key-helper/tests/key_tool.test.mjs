// The built merbit-key against a real Secret Service (run through testing/with-keyring.sh).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  OTHER_BUILD, SERVICE, ids, localSpec, runTool, store, webSpec,
} from './tool_runner.mjs';

const NEEDS = 'merbit-key: needs --service app.merbit.connector and --account <connector id>\n';
const USE = 'merbit-key: use store, run, has or delete with --service and --account\n';
const BAD = 'merbit-key: bad arguments\n';
const NO_BUS = { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };

function expectRefusal(result, status, message, context = '') {
  assert.equal(result.stderr, `merbit-key: ${message}\n`, context);
  assert.equal(result.status, status, context);
  assert.equal(result.stdout, '', context);
}

test('command line: verbs, options and patterns', () => {
  const S = 'app.merbit.connector';
  const a64 = 'a'.repeat(64);
  const cases = [
    [[], 2, USE],
    [['list', '--service', S, '--account', 'x'], 2, USE],
    [['HAS', '--service', S, '--account', 'x'], 2, USE],
    [['has', '--service'], 2, BAD],
    [['has', '--service', S, '--account', 'x', 'stray'], 2, BAD],
    [['has', '--service', S, '--account', 'x', '--account', 'y'], 2, BAD],
    [['has', 'service', S, '--account', 'x'], 2, BAD],
    [['has', '--account', 'x'], 2, NEEDS],
    [['has', '--service', S, '--account', 'x', '--other', 'y'], 2, NEEDS],
    [['store', '--service', S, '--account', 'x', '--sandbox', 'p'], 2, NEEDS],
    [['has', '--service', S, '--account', 'x', '--sandbox', 'p'], 2, NEEDS],
    [['delete', '--sandbox', 'p', '--service', S, '--account', 'x'], 2, NEEDS],
    // a value may begin with "--"; here it is then simply a wrong connector id
    [['has', '--account', '--service', '--service', S], 2, NEEDS],
    [['has', '--service', `${S}.test-`, '--account', 'x'], 2, NEEDS],
    [['has', '--service', `${S}.test-${'a'.repeat(41)}`, '--account', 'x'], 2, NEEDS],
    [['has', '--service', `${S}.test-ABC`, '--account', 'x'], 2, NEEDS],
    [['has', '--service', `${S}.other`, '--account', 'x'], 2, NEEDS],
    [['has', '--service', `${S}x`, '--account', 'x'], 2, NEEDS],
    [['has', '--service', `${S}\n`, '--account', 'x'], 2, NEEDS],
    [['has', '--service', S, '--account', '-x'], 2, NEEDS],
    [['has', '--service', S, '--account', 'Abc'], 2, NEEDS],
    [['has', '--service', S, '--account', 'a'.repeat(65)], 2, NEEDS],
    [['has', '--service', S, '--account', 'abc\n'], 2, NEEDS],
    [['has', '--service', S, '--account', ''], 2, NEEDS],
    // accepted: `has` answers "no" with status 0
    [['has', '--service', S, '--account', a64], 0, ''],
    [['has', '--account', '0', '--service', S], 0, ''],
    [['has', '--service', `${S}.test-a`, '--account', 'x-1'], 0, ''],
    [['has', '--service', `${S}.test-${'a-9'.repeat(13)}b`, '--account', 'x'], 0, ''],
  ];
  for (const [args, status, stderr] of cases) {
    const result = runTool(args);
    const context = JSON.stringify(args);
    assert.equal(result.stderr, stderr, context);
    assert.equal(result.status, status, context);
    assert.equal(result.stdout, status === 0 ? 'no\n' : '', context);
  }
  // "--sandbox" belongs to run: accepted there, so the missing item decides.
  expectRefusal(runTool(['run', '--sandbox', '--ro-bind', ...ids('nothing-here')]), 3,
    'no key for nothing-here');
});

const euro = '\u20ac';  // three UTF-8 bytes
const range = (n) => Array.from({ length: n }, (_, i) => i);

test('store: every rule of the spec check, in order, at its byte limits', () => {
  const NEED_CMD = 'a local connector needs an absolute command and a variable name';
  const ARGS = 'too many, too long or unprintable arguments';
  const ENV = 'bad environment';
  const PLAIN = 'the address is not a plain web address';
  const HTTPS = 'the address must start with https://';
  const cases = [
    ['version first', { v: 2, kind: 'x', key: '' }, 'unknown spec version'],
    ['version 0', localSpec({ v: 0 }), 'unknown spec version'],
    ['key before kind', { v: 1, kind: 'x', key: '' }, 'the key is empty or too long'],
    ['key 8192 bytes', localSpec({ key: 'k'.repeat(8192) }), null],
    ['key 8193 bytes', localSpec({ key: 'k'.repeat(8193) }), 'the key is empty or too long'],
    ['key 2731 euro signs', localSpec({ key: euro.repeat(2731) }), 'the key is empty or too long'],
    ['key 8192 bytes multi-byte', localSpec({ key: euro.repeat(2730) + 'ab' }), null],
    ['key with tab', localSpec({ key: 'a\tb' }), null],
    ...['\n', '\r', '\u000b', '\u000c', '\u0085', '\u2028', '\u2029', '\u0000', '\r\n'].map(
      (c) => [`key with ${JSON.stringify(c)}`, localSpec({ key: `a${c}b` }),
        'the key holds a line break']),
    ['unknown kind', localSpec({ kind: 'sse' }), 'unknown kind'],
    ['kind is case-sensitive', localSpec({ kind: 'STDIO' }), 'unknown kind'],
    // local connectors
    ['relative command', localSpec({ command: 'bin/tool' }), NEED_CMD],
    ['no command', localSpec({ command: null }), NEED_CMD],
    ['command 1024 bytes', localSpec({ command: '/' + 'c'.repeat(1023) }), null],
    ['command 1025 bytes', localSpec({ command: '/' + 'c'.repeat(1024) }), NEED_CMD],
    ['command 1025 bytes multi-byte', localSpec({ command: '/' + euro.repeat(341) + 'a' }),
      NEED_CMD],
    ['no keyEnv', localSpec({ keyEnv: undefined }), NEED_CMD],
    ['keyEnv starts with a digit', localSpec({ keyEnv: '1KEY' }), NEED_CMD],
    ['keyEnv underscore', localSpec({ keyEnv: '_' }), null],
    ['keyEnv 64 characters', localSpec({ keyEnv: 'K'.repeat(64) }), null],
    ['keyEnv 65 characters', localSpec({ keyEnv: 'K'.repeat(65) }), NEED_CMD],
    ['command checked before arguments', localSpec({ command: 'x', args: range(65).map(String) }),
      NEED_CMD],
    ['64 arguments', localSpec({ args: range(64).map(String) }), null],
    ['65 arguments', localSpec({ args: range(65).map(String) }), ARGS],
    ['argument 4096 bytes', localSpec({ args: [euro.repeat(1365) + 'a'] }), null],
    ['argument 4097 bytes', localSpec({ args: ['ok', 'a'.repeat(4097)] }), ARGS],
    ['argument with tab', localSpec({ args: ['a\tb'] }), ARGS],
    ['argument with U+0085', localSpec({ args: ['a\u0085b'] }), ARGS],
    ['argument with U+2029', localSpec({ args: ['a\u2029b'] }), ARGS],
    ['argument with DEL', localSpec({ args: ['a\u007fb'] }), ARGS],
    ['argument with e-acute', localSpec({ args: ['caf\u00e9'] }), null],
    ['command with a control', localSpec({ command: '/bin/a\u0001b' }), ARGS],
    ['command control before environment', localSpec({ command: '/a\tb', env: { 'a-b': '1' } }),
      ARGS],
    ['environment value with tab', localSpec({ env: { A: 'x\ty' } }), null],
    ['environment value with NUL', localSpec({ env: { A: 'x\u0000y' } }), ENV],
    ['environment name with hyphen', localSpec({ env: { 'A-B': '1' } }), ENV],
    ['environment name empty', localSpec({ env: { '': '1' } }), ENV],
    ['32 variables', localSpec({ env: Object.fromEntries(range(32).map((i) => [`V${i}`, 'x'])) }),
      null],
    ['33 variables', localSpec({ env: Object.fromEntries(range(33).map((i) => [`V${i}`, 'x'])) }),
      ENV],
    ['local with url', localSpec({ url: 'https://a.example' }), 'a local connector has no address'],
    ['local with empty header', localSpec({ header: '' }), 'a local connector has no address'],
    ['local with scheme only', localSpec({ scheme: 'whatever' }), null],
    ['local with unknown member', localSpec({ comment: { any: [1, 2] } }), null],
    // web connectors
    ['web', webSpec(), null],
    ['http localhost any port and path', webSpec({ url: 'http://localhost:8931/a/b' }), null],
    ['http 127.0.0.1', webSpec({ url: 'http://127.0.0.1/mcp' }), null],
    ['http ::1', webSpec({ url: 'http://[::1]:80/' }), null],
    ['no url', webSpec({ url: null }), PLAIN],
    ['url 2048 bytes', webSpec({ url: 'https://h.example/' + 'p'.repeat(2030) }), null],
    ['url 2049 bytes', webSpec({ url: 'https://h.example/' + 'p'.repeat(2031) }), PLAIN],
    ['url with control', webSpec({ url: 'https://h.example/\u0085' }), PLAIN],
    ['url bare question mark', webSpec({ url: 'https://h.example/mcp?' }), PLAIN],
    ['url with query', webSpec({ url: 'https://h.example/mcp?a=1' }), PLAIN],
    ['url with fragment', webSpec({ url: 'https://h.example/mcp#top' }), PLAIN],
    ['url bare hash', webSpec({ url: 'https://h.example/mcp#' }), PLAIN],
    ['url with user and password', webSpec({ url: 'https://u:p@h.example/' }), PLAIN],
    ['url without scheme', webSpec({ url: 'h.example/mcp' }), PLAIN],
    ['url with a space', webSpec({ url: 'https://h.example/a b' }), PLAIN],
    ['http other host', webSpec({ url: 'http://h.example/mcp' }), HTTPS],
    ['http 127.0.0.2', webSpec({ url: 'http://127.0.0.2/' }), HTTPS],
    ['ftp', webSpec({ url: 'ftp://h.example/' }), HTTPS],
    ['upper-case HTTPS', webSpec({ url: 'HTTPS://h.example/' }), HTTPS],
    ['LocalHost', webSpec({ url: 'http://LocalHost/' }), HTTPS],
    ['no header, no scheme', webSpec({ header: undefined, scheme: undefined }), 'bad header name'],
    ['header with space', webSpec({ header: 'X Key' }), 'bad header name'],
    ['header 64 characters', webSpec({ header: 'H'.repeat(64) }), null],
    ['header 65 characters', webSpec({ header: 'H'.repeat(65) }), 'bad header name'],
    ['scheme Bearer', webSpec({ scheme: 'Bearer' }), 'bad key scheme'],
    ['no scheme', webSpec({ scheme: null }), 'bad key scheme'],
    ['scheme plain', webSpec({ scheme: 'plain' }), null],
    ['web with empty args', webSpec({ args: [] }), 'a web connector has no command'],
    ['web with empty env', webSpec({ env: {} }), 'a web connector has no command'],
    ['web with keyEnv', webSpec({ keyEnv: 'K' }), 'a web connector has no command'],
    ['web with command', webSpec({ command: '/bin/x' }), 'a web connector has no command'],
    // not specs at all
    ['empty input', '', 'not a spec'],
    ['array', '[]', 'not a spec'],
    ['v as text', JSON.stringify(localSpec({ v: '1' })), 'not a spec'],
    ['args not a list', JSON.stringify(localSpec({ args: 'a' })), 'not a spec'],
  ];
  for (const [name, spec, message] of cases) {
    const result = store('check', spec);
    if (message === null) {
      assert.deepEqual([result.status, result.stdout, result.stderr], [0, 'stored\n', ''], name);
    } else {
      expectRefusal(result, 5, message, name);
    }
  }
});

test('store: 65536 bytes are accepted, 65537 refused before any keyring call', () => {
  const body = JSON.stringify(localSpec());
  const exact = body + ' '.repeat(65536 - body.length);
  const result = store('size', exact);
  assert.deepEqual([result.status, result.stdout, result.stderr], [0, 'stored\n', '']);
  // Without any reachable keyring the size and the spec are still judged first.
  expectRefusal(store('size', exact + ' ', { env: NO_BUS }), 5, 'the spec is too long');
  expectRefusal(store('size', '{', { env: NO_BUS }), 5, 'not a spec');
  expectRefusal(store('size', localSpec({ v: 3 }), { env: NO_BUS }), 5, 'unknown spec version');
});

// Runs the stored connector (which is /usr/bin/env unless the spec says otherwise).
const runOutput = (account, options) => runTool(['run', ...ids(account)], options);

test('store twice, invalid spec keeps the item, delete and has', () => {
  assert.equal(store('twice', localSpec({ key: 'first' })).stdout, 'stored\n');
  assert.equal(store('twice', localSpec({ key: 'second' })).stdout, 'stored\n');
  assert.equal(runOutput('twice').stdout, 'CONNECTOR_KEY=second\n');

  expectRefusal(store('twice', localSpec({ key: 'third', command: 'relative' })), 5,
    'a local connector needs an absolute command and a variable name');
  expectRefusal(store('twice', '{"v":1'), 5, 'not a spec');
  assert.equal(runOutput('twice').stdout, 'CONNECTOR_KEY=second\n');

  assert.equal(runTool(['has', ...ids('twice')]).stdout, 'yes\n');
  const deleted = runTool(['delete', ...ids('twice')]);
  assert.deepEqual([deleted.status, deleted.stdout, deleted.stderr], [0, 'deleted\n', '']);
  assert.equal(runTool(['has', ...ids('twice')]).stdout, 'no\n');
  assert.equal(runTool(['delete', ...ids('twice')]).stdout, 'deleted\n');  // nothing to delete
  expectRefusal(runOutput('twice'), 3, 'no key for twice');
});

test('the stored bytes are kept exactly as sent', () => {
  const text = '{ "v" : 1, "kind":"stdio", "key":"exact", "command":"/usr/bin/env",\n' +
    '  "keyEnv":"K", "note": "kept \u00e9" }\n';
  assert.equal(store('exact', text).stdout, 'stored\n');
  // A stored item that no longer passes the check is refused on run, so the bytes must be
  // the original ones for the connector to start.
  assert.equal(runOutput('exact').stdout, 'K=exact\n');
});

test('run: environment sorted, key wins, nothing inherited, folder "/", own path first', () => {
  store('env', localSpec({ key: 'the-key', env: { Z: 'last', A: 'first', CONNECTOR_KEY: 'listed',
    M: 'tab\there' } }));
  const result = runOutput('env', { env: { ...process.env, INHERITED: 'no' }, cwd: os.tmpdir() });
  assert.equal(result.status, 0);
  assert.equal(result.stdout, 'A=first\nCONNECTOR_KEY=the-key\nM=tab\there\nZ=last\n');

  store('env', localSpec({ command: '/usr/bin/pwd', env: {} }));
  assert.equal(runOutput('env', { cwd: os.tmpdir() }).stdout, '/\n');

  store('env', localSpec({ command: '/usr/bin/cat', args: ['/proc/self/cmdline'] }));
  assert.equal(runOutput('env').stdout, '/usr/bin/cat\0/proc/self/cmdline\0');

  store('env', localSpec({ command: '/usr/bin/sh', args: ['-c', 'exit 7'] }));
  assert.equal(runOutput('env').status, 7);  // the connector's status is the tool's
});

test('run: a command that cannot start gives its errno with status 6', () => {
  store('nostart', localSpec({ key: 'k-nostart', command: '/nonexistent/connector' }));
  expectRefusal(runOutput('nostart'), 6, 'could not start nostart (errno 2)');
  store('nostart', localSpec({ key: 'k-nostart', command: '/usr' }));  // a folder: EACCES even for root
  expectRefusal(runOutput('nostart'), 6, 'could not start nostart (errno 13)');
});

const SHELL_PROFILE = [
  '--ro-bind', '/usr', '/usr', '--symlink', 'usr/bin', '/bin', '--symlink', 'usr/lib', '/lib',
  '--symlink', 'usr/lib64', '/lib64', '--proc', '/proc', '--dev', '/dev',
];

test('run --sandbox: the launcher gets its fixed options, the profile lines, then the command',
  () => {
    const profile = [...SHELL_PROFILE, '--setenv', 'EMPTY', ''].join('\n') + '\n';
    store('sbx', localSpec({ command: '/usr/bin/sh', args: ['-c', 'cat /proc/$PPID/cmdline'] }));
    const result = runTool(['run', '--sandbox', profile, ...ids('sbx')]);
    assert.equal(result.stderr, '');
    assert.deepEqual(result.stdout.split('\0'), [
      '/usr/bin/bwrap', '--die-with-parent', '--new-session', '--cap-drop', 'ALL',
      ...SHELL_PROFILE, '--setenv', 'EMPTY', '',
      '/usr/bin/sh', '-c', 'cat /proc/$PPID/cmdline', '',
    ]);
  });

test('run --sandbox: left-out paths cannot be read, writes stay in the own folder', () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'merbit-sandbox-'));
  const own = path.join(base, 'own');
  const outside = path.join(base, 'outside');
  fs.mkdirSync(own);
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'secret.txt'), 'not-for-connectors');
  // Read-only /usr, the own folder writable, no network: the README's example profile.
  const profile = [...SHELL_PROFILE, '--bind', own, own, '--unshare-all'].join('\n');
  const script = [
    `cat ${outside}/secret.txt || echo read-refused`,
    `echo mine > ${own}/written && echo own-written`,
    `echo x > ${outside}/escaped`,
    'echo x > /usr/escaped || echo usr-refused',
    'cat /proc/self/status | grep CapEff',
  ].join('; ');
  store('sbx', localSpec({ command: '/usr/bin/sh', args: ['-c', script] }));
  const result = runTool(['run', '--sandbox', profile, ...ids('sbx')]);
  try {
    assert.doesNotMatch(result.stdout, /not-for-connectors/);
    assert.match(result.stdout, /read-refused/);
    assert.match(result.stdout, /own-written/);
    assert.match(result.stdout, /usr-refused/);
    assert.match(result.stdout, /CapEff:\s+0+\n/);
    assert.equal(fs.readFileSync(path.join(own, 'written'), 'utf8'), 'mine\n');
    assert.equal(fs.existsSync(path.join(outside, 'escaped')), false);
    assert.equal(fs.existsSync('/usr/escaped'), false);
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('run: an item stored by another build is not trusted until stored again', () => {
  assert.ok(OTHER_BUILD, 'MERBIT_KEY_OTHER_BUILD names a second build of the tool');
  const stored = runTool(['store', ...ids('trust')],
    { input: JSON.stringify(localSpec({ key: 'k-trust' })), tool: OTHER_BUILD });
  assert.equal(stored.stdout, 'stored\n');
  assert.equal(runTool(['has', ...ids('trust')]).stdout, 'yes\n');
  expectRefusal(runOutput('trust'), 4, 'the key for trust does not trust this Merbit. Add the key ' +
    'again. Merbit never asks for your Keychain password. Press Deny.');
  assert.equal(store('trust', localSpec({ key: 'k-trust' })).stdout, 'stored\n');
  assert.equal(runOutput('trust').stdout, 'CONNECTOR_KEY=k-trust\n');
});

test('no reachable keyring: store and run refused, has says no, delete refused', () => {
  const spec = localSpec({ key: 'k-nobus' });
  const refused = store('nobus', spec, { env: NO_BUS });
  assert.equal(refused.status, 4);
  assert.match(refused.stderr, /^merbit-key: the keychain refused \(-?\d+\)\n$/);
  assert.deepEqual([runTool(['has', ...ids('nobus')], { env: NO_BUS }).stdout], ['no\n']);
  assert.match(runTool(['delete', ...ids('nobus')], { env: NO_BUS }).stderr,
    /^merbit-key: could not delete \(-?\d+\)\n$/);
  assert.match(runOutput('nobus', { env: NO_BUS }).stderr, /^merbit-key: the keychain refused/);
});

function secretService(method, ...args) {
  return execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.secrets',
    ...method, ...args], { encoding: 'utf8' });
}

test('a keyring that never answers ends the call after 5 s with status 4', () => {
  const reply = execFileSync('dbus-send', ['--session', '--print-reply',
    '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
    'string:org.freedesktop.secrets'], { encoding: 'utf8' });
  const pid = Number(reply.match(/uint32 (\d+)/)[1]);
  process.kill(pid, 'SIGSTOP');
  try {
    const started = Date.now();
    expectRefusal(store('hang', localSpec()), 4, 'the keychain refused (19)');
    const seconds = (Date.now() - started) / 1000;
    // Its own 5 s bound, not the bus's 25 s default; the rest of the gap is
    // room for a loaded machine.
    assert.ok(seconds >= 4.5 && seconds < 20, `took ${seconds} s`);
    assert.equal(runTool(['has', ...ids('hang')]).stdout, 'no\n');
  } finally {
    process.kill(pid, 'SIGCONT');
  }
});

test('the key reaches no standard stream and no file in the clear', () => {
  const key = 'k-never-shown-0123456789';
  const outputs = [
    store('leak', localSpec({ key, command: '/nonexistent' })),
    runOutput('leak'),
    store('leak', localSpec({ key, command: 'relative' })),
    store('leak', localSpec({ key, v: 2 })),
    store('leak', webSpec({ key, url: 'http://h.example/' })),
    runTool(['has', ...ids('leak')]),
  ];
  for (const { stdout, stderr } of outputs) {
    assert.ok(!stdout.includes(key) && !stderr.includes(key), stdout + stderr);
  }
  const home = process.env.MERBIT_TEST_HOME;
  assert.ok(home, 'runs under testing/with-keyring.sh');
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return walk(full);
    return entry.isFile() ? [full] : [];
  });
  const files = walk(home);
  assert.ok(files.some((file) => file.endsWith('.keyring')), 'the keyring file was written');
  for (const file of files) {
    assert.ok(!fs.readFileSync(file).includes(key), `${file} holds the key`);
  }
});

test('locked collection: store, run and delete refused with status 4, the item stays', () => {
  assert.equal(store('locked', localSpec({ key: 'k-locked' })).stdout, 'stored\n');
  assert.equal(store('locked-two', localSpec({ key: 'k-locked-two' })).stdout, 'stored\n');
  const collection = secretService(['/org/freedesktop/secrets',
    'org.freedesktop.Secret.Service.ReadAlias'], 'string:default').match(/object path "(.*)"/)[1];
  secretService(['/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock'],
    `array:objpath:${collection}`);
  expectRefusal(store('locked', localSpec({ key: 'k-other' })), 4, 'the keychain refused (2)');
  expectRefusal(runOutput('locked'), 4, 'the keychain refused (2)');
  // The keyring's clear call skips locked items; delete must not call that a success.
  expectRefusal(runTool(['delete', ...ids('locked')]), 4, 'could not delete (2)');
  assert.equal(runTool(['has', ...ids('locked')]).stdout, 'yes\n');
  // Nothing stored for the connector: there is nothing to refuse.
  const absent = runTool(['delete', ...ids('never-stored')]);
  assert.deepEqual([absent.status, absent.stdout, absent.stderr], [0, 'deleted\n', '']);
  assert.equal(runTool(['has', ...ids('locked-two')]).stdout, 'yes\n');
  // Unlocking needs the password (a prompt); the tool never asks, so the rest runs without it.
  secretService([collection, 'org.freedesktop.Secret.Collection.Delete']);
  expectRefusal(store('locked', localSpec()), 4, 'the keychain refused (3)');
});
