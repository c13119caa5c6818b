#!/usr/bin/env bash
# Runs README.md's "Running the authorization server" as an operator would
# type it: every command line of steps 1, 3 and 4 (those starting with
# build/native/), in a scratch folder that stands for the machine (the
# /etc/cartwell-authd and /var/lib/cartwell-authd it names are made relative
# to it), and checks what each prints against the "# ..." lines under it
# ("..." matches anything, and digits before it are an example's; runs of
# spaces match any white space). Step 2, the
# build of the component with the new keys, is stood in for by giving the
# key folder the operator keys this build's component carries. serve runs
# in the background, as in its own terminal, in a network namespace of the
# test's own (its --listen 0.0.0.0 reaches only that namespace's loopback).
#   readme_sequence_test.sh SOURCE_DIR BUILD_DIR OPERATOR_KEY OPERATOR_KEY_2
# (the private halves of the operator keys the component was built with)
set -euo pipefail
if [[ -z ${CARTWELL_IN_NETNS:-} ]]; then
  if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null; then
    echo "SKIP: needs root and unshare for a network namespace of its own"; exit 77
  fi
  exec unshare -n env CARTWELL_IN_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
for key in "$3" "$4"; do
  [[ -f $key ]] || { echo "SKIP: no private operator key $key (built with another operator's keys)"; exit 77; }
done
exec python3 - "$@" <<'PY'
import os, re, shutil, signal, subprocess, sys, tempfile, time

src, build, op_key, op2_key = sys.argv[1:5]
readme = open(os.path.join(src, "README.md")).read()
section = readme.split("## Running the authorization server", 1)[1].split("\n## ", 1)[0]

def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    sys.exit(1)

# The code lines of the numbered steps: commands (with "\" continuations)
# and the expected-output comments under each.
steps, current = [], None
for line in section.split("\n"):
    m = re.match(r"^(\d+)\. ", line)
    if m:
        current = {"step": int(m.group(1)), "commands": []}
        steps.append(current)
        continue
    if current is None or not line.startswith("       "):
        continue
    text = line.strip()
    cmds = current["commands"]
    if text.startswith("#"):
        if cmds:
            body = re.sub(r"\s+<-.*$", "", text[1:].strip())
            if text.startswith("#   ") and cmds[-1]["expect"]:
                cmds[-1]["expect"][-1] += " " + body
            else:
                cmds[-1]["expect"].append(body)
    elif cmds and cmds[-1]["text"].endswith("\\"):
        cmds[-1]["text"] = cmds[-1]["text"][:-1] + " " + text
    else:
        cmds.append({"text": text, "expect": []})

scratch = tempfile.mkdtemp(prefix="cw-readme-")
def local(text):
    for path in ("/etc/cartwell-authd", "/var/lib/cartwell-authd"):
        text = text.replace(path, scratch + path)
    return text.replace("build/native/", build.rstrip("/") + "/")

def pattern(expect):
    # "3f1c..." stands for any fingerprint: the digits shown are an example.
    parts = [r"\s+".join(re.escape(w) for w in re.split(r"\s+", p))
             for p in re.split(r"[0-9a-f]*\.\.\.", local(expect))]
    return re.compile(".*?".join(parts))

def check(output, expects, what):
    lines = output.split("\n")
    for e in expects:
        rx = pattern(e)
        if not any(rx.match(l) for l in lines):
            fail(f"{what}: nothing printed matches README's '# {e}'\n--- it printed:\n{output}")

env = dict(os.environ, STATE_DIRECTORY=scratch + "/var/lib/cartwell-authd")
server = None
ran = 0
try:
    for step in steps:
        if step["step"] not in (1, 3, 4):
            continue
        for c in step["commands"]:
            if not c["text"].startswith("build/native/"):
                continue
            cmd = local(c["text"])
            if " serve " in cmd:
                log = open(os.path.join(scratch, "serve.log"), "w")
                server = subprocess.Popen(cmd, shell=True, env=env, stderr=log, stdout=log, start_new_session=True)
                deadline = time.time() + 30
                while time.time() < deadline and "event=start" not in open(log.name).read():
                    if server.poll() is not None:
                        fail("serve exited: " + open(log.name).read())
                    time.sleep(0.1)
                check(open(log.name).read(), c["expect"], c["text"])
            else:
                r = subprocess.run(cmd, shell=True, env=env, capture_output=True, text=True, timeout=120)
                if r.returncode != 0:
                    fail(f"README step {step['step']}: '{c['text']}' exited {r.returncode}\n{r.stdout}{r.stderr}")
                check(r.stdout + r.stderr, c["expect"], c["text"])
            ran += 1
            if "keygen" in cmd:
                # Step 2: the component this build made carries these keys.
                keys = scratch + "/etc/cartwell-authd"
                for key, name in ((op_key, "operator.key"), (op2_key, "operator2.key")):
                    shutil.copyfile(key, os.path.join(keys, name))
                    os.chmod(os.path.join(keys, name), 0o600)
    if ran < 5:
        fail(f"ran only {ran} commands from README.md's server steps")
    print(f"README server sequence: {ran} commands ran and printed what README.md shows")
finally:
    if server and server.poll() is None:
        os.killpg(server.pid, signal.SIGTERM)
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(server.pid, signal.SIGKILL)
    shutil.rmtree(scratch, ignore_errors=True)
PY
