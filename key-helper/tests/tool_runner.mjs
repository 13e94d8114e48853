// Runs the built merbit-key (path in MERBIT_KEY) as a child process, as the office server does.
import { spawnSync } from 'node:child_process';

export const TOOL = process.env.MERBIT_KEY;
export const OTHER_BUILD = process.env.MERBIT_KEY_OTHER_BUILD;
export const SERVICE = 'app.merbit.connector.test-tool';

if (!TOOL) throw new Error('MERBIT_KEY must name the built merbit-key');

export function runTool(args, { input = '', env = process.env, cwd, tool = TOOL } = {}) {
  const result = spawnSync(tool, args, { input, env, cwd, maxBuffer: 64 << 20 });
  if (result.error) throw result.error;
  return {
    status: result.status,
    signal: result.signal,
    stdout: result.stdout.toString('utf8'),
    stdoutBytes: result.stdout,
    stderr: result.stderr.toString('utf8'),
  };
}

export const ids = (account, service = SERVICE) => ['--service', service, '--account', account];

export function store(account, spec, options = {}) {
  const input = typeof spec === 'string' || Buffer.isBuffer(spec) ? spec : JSON.stringify(spec);
  return runTool(['store', ...ids(account)], { ...options, input });
}

export const localSpec = (fields = {}) => ({
  v: 1, kind: 'stdio', key: 'k-local', command: '/usr/bin/env', keyEnv: 'CONNECTOR_KEY', ...fields,
});

export const webSpec = (fields = {}) => ({
  v: 1, kind: 'http', key: 'k-web', url: 'https://mcp.example.com/mcp', header: 'Authorization',
  scheme: 'bearer', ...fields,
});
