// Helpers of the benchmarks: a program's descendants (its web and network processes) and their
// proportional set sizes, read from /proc; the environment of a program run in a home of its own;
// a program's window, for the benchmarks that send it keys.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// The environment for a program whose HOME and XDG folders are all inside `home`.
export function homeEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    ...extra,
  };
}

export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      const children = fs.readFileSync(`/proc/${all[i]}/task/${all[i]}/children`, 'utf8');
      for (const c of children.trim().split(/\s+/).filter(Boolean)) all.push(Number(c));
    } catch {}
  }
  return all;
}

// One process's PSS in KiB; 0 once it has gone.
export function pssOf(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1]);
  } catch {
    return 0;
  }
}

// The whole tree's PSS in KiB.
export function pssKiB(pid) {
  return descendants(pid).reduce((sum, p) => sum + pssOf(p), 0);
}

// The X window of a program, found by its process id (the last one it maps), or null after 5 s.
export function windowOf(pid) {
  for (let i = 0; i < 50; i++) {
    try {
      const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '.'])
        .toString().trim().split('\n').filter(Boolean);
      if (ids.length) return ids.at(-1);
    } catch {}
    execFileSync('sleep', ['0.1']);
  }
  return null;
}
