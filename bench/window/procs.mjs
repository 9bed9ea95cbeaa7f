// What the window benchmarks read about a running program from /proc: its process tree, the memory
// of that tree, and the host's threads and open descriptors.
import fs from 'node:fs';

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The name field may hold spaces and parentheses: the fields that follow start after the last ')'.
    const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return state === 'Z' ? null : Number(ppid);
  } catch {
    return null;
  }
}

/** The process and every process under it, the root first. */
export function tree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const ppid = parentOf(Number(name));
    if (ppid === null) continue;
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}

export function comm(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

/** Pss of one process in KiB, from smaps_rollup; 0 when it is gone. */
export function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** Memory of one process no other process shares (Private_Clean + Private_Dirty) in KiB; 0 when gone. */
export function ussKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    let kib = 0;
    for (const m of text.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+)/gm)) kib += Number(m[1]);
    return kib;
  } catch {
    return 0;
  }
}

/** Total PSS of the tree under `root` in MiB, its private part, and the PSS of each process name. */
export function treeMemory(root) {
  const byName = {};
  let total = 0, own = 0;
  for (const pid of tree(root)) {
    const kib = pssKiB(pid);
    total += kib;
    own += ussKiB(pid);
    const name = comm(pid);
    byName[name] = (byName[name] || 0) + kib / 1024;
  }
  return { mib: total / 1024, privateMib: own / 1024, byName };
}

/**
 * The memory the tree under `root` would hold if it ran alone, in MiB: every private page, and every
 * shared page once (the largest share any of its processes maps of each mapped file range). Unlike
 * PSS it does not fall when unrelated programs map the same libraries.
 */
export function treeFootprint(root) {
  let priv = 0;
  const shared = new Map();
  for (const pid of tree(root)) {
    let text;
    try { text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { continue; }
    let key = null, cur = 0;
    const flush = () => {
      if (key === null) priv += cur;
      else shared.set(key, Math.max(shared.get(key) || 0, cur));
      cur = 0;
    };
    for (const line of text.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ ([0-9a-f]+) (\S+) (\d+)/.exec(line);
      if (head) {
        flush();
        // A file range is the same pages in every process that maps it; anonymous memory is its own.
        key = head[3] === '0' ? null : `${head[2]}:${head[3]}:${head[1]}`;
        continue;
      }
      const f = /^(Shared|Private)_(?:Clean|Dirty):\s+(\d+)/.exec(line);
      if (!f) continue;
      if (f[1] === 'Private') priv += Number(f[2]);
      else cur += Number(f[2]);
    }
    flush();
  }
  let total = priv;
  for (const v of shared.values()) total += v;
  return total / 1024;
}

export function threads(pid) {
  const m = /^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

/** How many threads of the process carry each name. */
export function threadNames(pid) {
  const names = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    let name = '?';
    try { name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim(); } catch { /* gone */ }
    names[name] = (names[name] || 0) + 1;
  }
  return names;
}

export function descriptors(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}

/** The first process under `root` (itself included) whose name starts with `prefix`. */
export function find(root, prefix) {
  return tree(root).find((pid) => comm(pid).startsWith(prefix)) ?? null;
}

export const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n === 0 ? NaN : n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

export const breakdown = (byName) =>
  Object.entries(byName).sort().map(([n, v]) => `${n} ${v.toFixed(1)}`).join(', ');

/**
 * The host's open descriptors by kind: TCP and Unix sockets (looked up by inode in the process's own
 * /proc/<pid>/net tables), other sockets, pipes, event and other anonymous descriptors, files.
 */
export function descriptorKinds(pid) {
  const inodes = {};
  for (const [table, kind] of [['tcp', 'tcp'], ['tcp6', 'tcp'], ['udp', 'udp'], ['udp6', 'udp'], ['unix', 'unix']]) {
    let text = '';
    try { text = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8'); } catch { continue; }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      const inode = kind === 'unix' ? f[6] : f[9];
      if (inode && inode !== '0') inodes[inode] = kind;
    }
  }
  const kinds = {};
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target = '?';
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
    const socket = /^socket:\[(\d+)\]$/.exec(target);
    const kind = socket ? `${inodes[socket[1]] || 'other'} socket`
      : target.startsWith('pipe:') ? 'pipe'
        : target.startsWith('anon_inode:') ? target.slice('anon_inode:'.length).replace(/^\[|\]$/g, '')
          : 'file';
    kinds[kind] = (kinds[kind] || 0) + 1;
  }
  return kinds;
}
