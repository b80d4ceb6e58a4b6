#!/usr/bin/python3
"""A stand-in for a simulation program built against the kit, for the tool's
end-to-end tests: run with --inputs <document>, it submits an execution to
the Workspace named by KESTRAVA_HOST/KESTRAVA_PORT (signed in with
KESTRAVA_ACCESS_TOKEN) that records what it read, and prints the lines the
kit prints. FAKE_SIMULATION_MODE picks a misbehaviour:

  ok (default)   reads every value, submits, exits 0
  exit3          submits, then exits 3
  ignore         submits a record without the posted parameters
  no-submit      prints the simulation's name but submits nothing
  not-logged-in  prints the kit's login failure and exits 1
  other-name<s>  submits as FAKE_SIMULATION_NAME + "-other", and prints that
                 name with <s> before "-other"
  rebuild        submits, then changes its own file (a rebuilt program)
  block          makes a folder at FAKE_SIMULATION_BLOCK, then submits
  link           plants a symbolic link at FAKE_SIMULATION_BLOCK to
                 FAKE_SIMULATION_TARGET (once), then submits
  wait           writes its process id to FAKE_SIMULATION_STARTED, waits for
                 SIGINT, then submits
It also prints its working directory and where its output goes (with the
permission bits of that file and of its folder).
"""
import json
import os
import signal
import sys
import time
import urllib.request


def fingerprint(path):
    h = 0xCBF29CE484222325
    with open(path, "rb") as f:
        for byte in f.read():
            h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h & 0x1FFFFFFFFFFFFF


def submit(name, document):
    url = "http://%s:%s/simulations/%s/executions" % (
        os.environ["KESTRAVA_HOST"], os.environ["KESTRAVA_PORT"], urllib.request.quote(name, safe=""))
    request = urllib.request.Request(url, data=json.dumps(document).encode(), method="POST", headers={
        "Content-Type": "application/json",
        "Authorization": "Bearer " + os.environ["KESTRAVA_ACCESS_TOKEN"]})
    with urllib.request.urlopen(request) as reply:
        return json.load(reply)["id"]


def main():
    mode = os.environ.get("FAKE_SIMULATION_MODE", "ok")
    name = os.environ.get("FAKE_SIMULATION_NAME", "heated-room")
    if sys.argv[1:2] != ["--inputs"] or len(sys.argv) != 3:
        print("unexpected arguments: %r" % sys.argv[1:])
        return 2
    with open(sys.argv[2]) as f:
        inputs = json.load(f)
    print("working in " + os.getcwd())
    log = os.readlink("/proc/self/fd/1")
    print("log %s %o %o" % (log, os.stat(log).st_mode & 0o777, os.stat(os.path.dirname(log)).st_mode & 0o777))
    if mode == "not-logged-in":
        print("Kestrava workspace: not logged in. Set KESTRAVA_USERNAME and KESTRAVA_PASSWORD "
              "(or KESTRAVA_ACCESS_TOKEN), or sign in with the printed link.")
        return 1
    if mode == "wait":
        interrupted = []
        signal.signal(signal.SIGINT, lambda *_: interrupted.append(1))
        with open(os.environ["FAKE_SIMULATION_STARTED"] + ".part", "w") as f:
            f.write("%d\n" % os.getpid())
        os.rename(os.environ["FAKE_SIMULATION_STARTED"] + ".part", os.environ["FAKE_SIMULATION_STARTED"])
        for _ in range(300):
            if interrupted:
                break
            time.sleep(0.05)
    if mode == "block":
        os.makedirs(os.environ["FAKE_SIMULATION_BLOCK"])
    if mode == "link" and not os.path.lexists(os.environ["FAKE_SIMULATION_BLOCK"]):
        os.symlink(os.environ["FAKE_SIMULATION_TARGET"], os.environ["FAKE_SIMULATION_BLOCK"])
    printed_name = name
    if mode.startswith("other-name"):
        name += "-other"
        # The rest of the mode goes into the printed name only: the Workspace
        # may refuse it in a name it stores.
        printed_name = name[:-len("-other")] + mode[len("other-name"):] + "-other"
    parameters = {} if mode == "ignore" else dict(inputs.get("parameters", {}))
    parameters["Kestrava.BinaryFingerprint"] = fingerprint(sys.argv[0])
    record = {"parameters": parameters, "inputs": inputs.get("inputs", []),
              "results": [{"label": "out", "x": [0], "y": [1]}]}
    print("Kestrava.Simulation: " + printed_name)
    sys.stdout.flush()
    if mode == "no-submit":
        return 0
    print("Execution: " + submit(name, record))
    if mode == "rebuild":
        with open(sys.argv[0], "a") as f:
            f.write("# rebuilt\n")
    return 3 if mode == "exit3" else 0


if __name__ == "__main__":
    sys.exit(main())
