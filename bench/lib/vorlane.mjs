// The service from a given executable, for the browser benchmarks: on a
// free loopback port with the settings given, resolved once it answers the
// station list (its first poll done).
import { spawn } from 'node:child_process';
import { freePort } from '../../tests/browser/lib/service.mjs';

export async function startVorlane(bin, env) {
  const port = await freePort();
  const proc = spawn(bin, [], { env: { ...process.env, PORT: String(port), ...env }, stdio: 'ignore' });
  const baseURL = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 600 && proc.exitCode === null; i++) {
    try {
      if ((await fetch(`${baseURL}/api/stations`)).status === 200) return { proc, baseURL };
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  proc.kill();
  throw new Error(`${bin}: the service did not start`);
}
