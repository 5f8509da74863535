// Runs the browser tests with Node's test runner. The service under test
// listens on every interface of its network namespace, so where this
// machine allows it (root with unshare and ip), the whole run gets a
// private namespace holding only a loopback device: nothing the tests start
// can be reached from elsewhere, and nothing can leave the machine.
// VORLANE_TEST_NETNS=0 runs in the current namespace instead.
import { spawnSync } from 'node:child_process';

const args = ['--test', ...process.argv.slice(2)];
const inside = process.env.VORLANE_TEST_NETNS === 'inside';
const wanted = process.env.VORLANE_TEST_NETNS !== '0';

function canIsolate() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return false;
  const probe = spawnSync('unshare', ['--net', '--', 'ip', 'link', 'set', 'lo', 'up'], { stdio: 'ignore' });
  return probe.status === 0;
}

let result;
if (!inside && wanted && canIsolate()) {
  const quoted = args.map((a) => `'${a.replace(/'/g, "'\\''")}'`).join(' ');
  result = spawnSync('unshare', ['--net', '--', 'sh', '-c', `ip link set lo up && exec "$0" ${quoted}`, process.execPath], {
    stdio: 'inherit',
    env: { ...process.env, VORLANE_TEST_NETNS: 'inside' },
  });
} else {
  if (!inside && wanted) console.error('# no private network namespace available: running in the current one');
  result = spawnSync(process.execPath, args, { stdio: 'inherit' });
}
if (result.error) {
  console.error(result.error.message);
  process.exit(1);
}
process.exit(result.status === null ? 1 : result.status);
