// Checks that every package of the given npm lock files declares that it runs on the oldest
// Node.js that scripts/install-deps.sh accepts, which Debian 12's own package is not older than:
// a machine with a newer Node.js would build and pass with a package that leaves it out.
//   node lock_engines_test.mjs <install-deps.sh> <folder whose node_modules has semver> <lock>...
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [script, semverHome, ...locks] = process.argv.slice(2);
const semver = createRequire(path.join(path.resolve(semverHome), "package.json"))("semver");

const required = /^required_node=(\d+\.\d+)$/m.exec(readFileSync(script, "utf8"));
if (!required) {
  console.log(`no required_node=<major>.<minor> line in ${script}`);
  process.exit(1);
}
const oldest = `${required[1]}.0`;

let failures = 0;
for (const lock of locks) {
  const { packages } = JSON.parse(readFileSync(lock, "utf8"));
  for (const [where, entry] of Object.entries(packages)) {
    const range = entry.engines?.node;
    if (range && !semver.satisfies(oldest, range)) {
      console.log(`${lock}: ${where || "(the package itself)"} ${entry.version ?? ""} wants Node.js ${range}`);
      failures++;
    }
  }
}
if (failures === 0) console.log(`every locked package runs on Node.js ${oldest}`);
process.exit(failures > 0 ? 1 : 0);
