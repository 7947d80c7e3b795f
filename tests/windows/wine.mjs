// A Windows program under Wine, its output kept, for the tests of tests/windows/. It has ended
// when its process exits: its streams may stay open much longer, since the Wine desktop process
// that a first window starts inherits them. A program still running after `timeout` ms fails the
// test instead of hanging it.
import { spawn } from 'node:child_process';

export function wine(args, timeout = 60000) {
  const child = spawn('wine', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`wine ${args.join(' ')} did not end: ${stderr}`));
    }, timeout);
    child.on('exit', (status) => {
      clearTimeout(timer);
      // What the program wrote before it ended is in the pipes already.
      setTimeout(() => {
        child.stdout.destroy();
        child.stderr.destroy();
        resolve({ status, stdout, stderr });
      }, 200);
    });
  });
  return { child, ended };
}
