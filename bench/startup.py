#!/usr/bin/env python3
"""Whole-command start-up comparisons, each printed as a ratio measured side
by side (alternating runs, medians).

Run through scripts/bench, which builds the programs and gives this script a
private session bus with a keyring daemon on it. Arguments: the build folder.
Environment: EQO_BENCH_RUNS (pairs per comparison, default 30).
"""

import base64
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import compare  # noqa: E402

build = os.path.abspath(sys.argv[1])
eqo = os.path.join(build, "eqo")
fake_oauth = os.path.join(build, "tests/fakes/fake-oauth")
fake_browser = os.path.join(build, "tests/fakes/fake-browser")
fill_vault = os.path.join(build, "bench/eqo_fill_vault")
empty_cxx = os.path.join(build, "bench/empty_cxx")
empty_cxx_crypto = os.path.join(build, "bench/empty_cxx_crypto")
peak_rss = os.path.join(build, "tests/fakes/peak-rss")
runs = int(os.environ.get("EQO_BENCH_RUNS", "30"))
work = tempfile.mkdtemp(prefix="eqo-startup-")


def settings(labels):
    lines = ["google:"]
    for i in range(labels):
        lines += [f"    l{i:04}:", f"        client_id: {100000 + i}-abc.apps.googleusercontent.com",
                  f"        client_secret: GOCSPX-{i:020}"]
    lines += ["github:", "    x:", "        login: octocat", ""]
    return "\n".join(lines)


def home(name, labels, logins, key_from_env=True, env_base=None):
    """A configuration directory with `labels` Google clients (l0000, …) and
    `logins` stored logins; returns the environment that selects it."""
    env = dict(env_base or os.environ)
    env["XDG_CONFIG_HOME"] = os.path.join(work, name)
    if key_from_env:
        env["EQO_MASTER_KEY"] = base64.b64encode(os.urandom(32)).decode()
    else:
        env.pop("EQO_MASTER_KEY", None)
    directory = os.path.join(env["XDG_CONFIG_HOME"], "eqo")
    os.makedirs(directory, mode=0o700)
    if labels is not None:
        with open(os.path.join(directory, "config.yaml"), "w") as f:
            f.write(settings(labels))
    if logins:
        subprocess.run([fill_vault, str(logins)], env=env, check=True)
    return env


def start_fake_provider():
    process = subprocess.Popen([fake_oauth], stdout=subprocess.PIPE, text=True)
    port = process.stdout.readline().strip()
    return process, f"http://127.0.0.1:{port}"


def main():
    provider, base = start_fake_provider()
    try:
        run(base)
    finally:
        provider.terminate()
        provider.wait()
        subprocess.run(["rm", "-rf", work])


def run(base):
    os.environ.update({
        "EQO_GOOGLE_ACCOUNTS_BASE": base, "EQO_GOOGLE_OAUTH2_BASE": base,
        "EQO_GOOGLE_OPENID_BASE": base, "EQO_MS_LOGIN_BASE": base, "EQO_GRAPH_BASE": base,
        "BROWSER": fake_browser, "EQO_TOOL_GH": "/bin/true",
    })
    empty = home("empty", None, 0)
    small = home("small", 3, 3)
    large = home("large", 1000, 1000)
    env_key = home("call-env", 1, 0)
    keyring = home("call-keyring", 1, 0, key_from_env=False)

    url = f"{base}/v1/userinfo"
    calls = []
    for name, env in (("key from EQO_MASTER_KEY", env_key), ("key from the keyring", keyring)):
        token = subprocess.run([eqo, "login", "google:l0000"], env=env, check=True,
                               capture_output=True, text=True).stdout.strip()
        calls.append((name, env, token))

    rows = [
        ("eqo version / /bin/true", ([eqo, "version"], empty), (["/bin/true"], empty), 3.0),
        ("eqo version / empty C++ (libstdc++)", ([eqo, "version"], empty),
         ([empty_cxx], empty), None),
        ("eqo version / empty C++ (libstdc++ + libcrypto)", ([eqo, "version"], empty),
         ([empty_cxx_crypto], empty), 1.1),
    ]
    for name, env, token in calls:
        rows.append((f"eqo call / curl, {name}",
                     ([eqo, "call", "google:l0000", "GET", url], env),
                     (["/usr/bin/curl", "-s", "-H", f"Authorization: Bearer {token}", url], env),
                     1.15 if env is env_key else 1.5))
    rows += [
        ("eqo with github:x --dry-run -- gh api user / /bin/true",
         ([eqo, "with", "github:x", "--dry-run", "--", "gh", "api", "user"], small),
         (["/bin/true"], small), None),
        ("accounts --json, 1000 logins + 1000 labels / 3 + 3",
         ([eqo, "accounts", "--json"], large), ([eqo, "accounts", "--json"], small), None),
        ("version, 1000 labels / 3 labels", ([eqo, "version"], large), ([eqo, "version"], small),
         1.5),
        ("accounts --json, 1000 logins + 1000 labels / version, no configuration",
         ([eqo, "accounts", "--json"], large), ([eqo, "version"], empty), 3.0),
    ]

    print(f"{runs} alternating pairs per row after 3 warm-up pairs; wall time from spawn to exit")
    print(f"{'comparison':<72} {'A ms':>7} {'B ms':>7} {'A/B':>6}  target")
    for name, a, b, target in rows:
        ms_a, ms_b, ratio = compare(a, b, runs=runs)
        verdict = "" if target is None else (f"<= {target}" +
                                             ("  ok" if ratio <= target else "  MISSED"))
        print(f"{name:<72} {ms_a:7.2f} {ms_b:7.2f} {ratio:6.2f}  {verdict}", flush=True)

    large_transfers(base, calls[0][1], calls[0][2])


def peak_kib(argv, env):
    """Runs argv and returns its peak resident memory in KiB."""
    report = os.path.join(work, "peak")
    subprocess.run([peak_rss, report] + argv, env=env, check=True, stdout=subprocess.DEVNULL)
    with open(report) as f:
        return int(f.read())


def large_transfers(base, env, token):
    """Peak memory of eqo call moving 1 GiB each way, next to curl doing the same."""
    size = 1 << 30
    body = os.path.join(work, "upload")
    with open(body, "wb") as f:
        f.truncate(size)
    down = f"{base}/bulk/{size}"
    up = f"{base}/bulk"
    bearer = ["-H", f"Authorization: Bearer {token}"]
    rows = [
        ("1 GiB download to /dev/null",
         [eqo, "call", "google:l0000", "GET", down, "-o", "/dev/null"],
         ["/usr/bin/curl", "-s", *bearer, "-o", "/dev/null", down]),
        ("1 GiB upload from a file",
         [eqo, "call", "google:l0000", "POST", up, "--body-file", body],
         ["/usr/bin/curl", "-s", *bearer, "-T", body, "-X", "POST", up]),
    ]
    print(f"{'peak resident memory':<72} {'eqo MiB':>7} {'curl':>7}")
    for name, eqo_argv, curl_argv in rows:
        ours, theirs = peak_kib(eqo_argv, env), peak_kib(curl_argv, env)
        print(f"{name:<72} {ours / 1024:7.1f} {theirs / 1024:7.1f}", flush=True)


if __name__ == "__main__":
    started = time.time()
    main()
    print(f"({time.time() - started:.0f} s)")
