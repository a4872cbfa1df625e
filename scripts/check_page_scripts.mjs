// Checks the scripts the program evaluates in browser pages, as the program
// uses them: each file must be one expression whose value is a function
// (the C++ side writes "(" + file + ")(args)"), and end with a newline so
// that a closing line comment cannot swallow what follows it.
//
//   node scripts/check_page_scripts.mjs FILE...
//
// Prints one line per fault, "file:line: message", and exits 1 when
// there is any.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const faults = [];
for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, "utf8");
  if (!text.endsWith("\n")) {
    faults.push(`${file}: does not end with a newline`);
    continue;
  }
  // A file that is a program on its own but not an expression (two
  // statements, a trailing semicolon) fails here too.
  let value;
  try {
    const script = new vm.Script("(" + text + ")", { filename: file });
    value = script.runInNewContext({});
  } catch (err) {
    // A syntax error's stack starts with "file:line".
    const where = err.name === "SyntaxError" ? String(err.stack).split("\n")[0] : file;
    faults.push(`${where}: ${err.name}: ${err.message}`);
    continue;
  }
  if (typeof value !== "function") {
    faults.push(`${file}: is a ${typeof value}, not a function expression`);
  }
}
for (const f of faults) console.error(f);
process.exit(faults.length ? 1 : 0);
