#!/usr/bin/env python3
"""Writes server logs with made-up players (seeded, so every run writes the
same bytes) and builds a database from them with hashbase-cli, the way an
administrator would. For the README's screenshot and for trying the program
on a database of a real size.

  python3 scripts/sample-database.py [--hashes N] [--logs N] [--cli PATH] FOLDER

FOLDER receives logs/server-NN.log (windows-1251, CR LF, as the server writes
them) and base.txt, the database. --hashes 500000 gives about 3 million entries.
"""

import argparse
import os
import random
import subprocess
import sys

LATIN = ["Sniper", "Ghost", "Rocket", "Tank", "Medic", "Viper", "Hunter", "Shadow", "Bullet", "Storm"]
CYRILLIC = ["Вася", "Петя", "Снайпер", "Призрак", "Медведь", "Ёжик", "Танкист", "Шторм"]
WORDS = ["gg", "wp", "lol", "rush", "B", "привет", "да", "нет", "ok", "go", "!!!"]


def players(rng, hashes):
    """(nick, hash, ip) records: each hash has one to three nicks, each nick one to four IPs."""
    for _ in range(hashes):
        digest = "%032x" % rng.getrandbits(128)
        for _ in range(1 + (rng.random() < 0.3) + (rng.random() < 0.1)):
            nick = rng.choice(CYRILLIC if rng.random() < 0.3 else LATIN) + str(rng.randrange(100000))
            for _ in range(rng.randint(1, 4)):
                ip = "%d.%d.%d.%d" % (rng.randint(1, 223), rng.randrange(256), rng.randrange(256),
                                      rng.randrange(256))
                yield nick, digest, ip


def log_lines(rng, records):
    """Session lines for the records, in random order, among chat and game noise."""
    records = list(records)
    rng.shuffle(records)
    for nick, digest, ip in records:
        stamp = "2026-%02d-%02d %02d:%02d:%02d" % (rng.randint(1, 12), rng.randint(1, 28),
                                                   rng.randrange(24), rng.randrange(60), rng.randrange(60))
        yield (f"{stamp} [net] client connected, session id {rng.randrange(100000)} "
               f"(name: {nick}), hash: {digest}, ip: {ip}:27005")
        if rng.random() < 0.5:
            yield f"{stamp} [chat] {nick}: " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6)))
        if rng.random() < 0.2:
            yield f"{stamp} [game] round {rng.randrange(1000)} ended, score {rng.randrange(16)}:{rng.randrange(16)}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--hashes", type=int, default=200)
    parser.add_argument("--logs", type=int, default=4)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "hashbase-cli"))
    args = parser.parse_args()

    rng = random.Random(2026)
    os.makedirs(os.path.join(args.folder, "logs"), exist_ok=True)
    records = list(players(rng, args.hashes))
    logs = []
    share = (len(records) + args.logs - 1) // args.logs
    for n in range(args.logs):
        path = os.path.join(args.folder, "logs", "server-%02d.log" % (n + 1))
        with open(path, "wb") as out:
            for line in log_lines(rng, records[n * share:(n + 1) * share]):
                out.write(line.encode("cp1251") + b"\r\n")
        logs.append(path)

    database = os.path.join(args.folder, "base.txt")
    if os.path.exists(database):
        os.remove(database)
    result = subprocess.run([args.cli, "--codepage", "windows-1251", "create", database] + logs)
    if result.returncode != 0:
        return result.returncode
    subprocess.run([args.cli, "--codepage", "windows-1251", "count", database], check=True)
    print(database)
    return 0


if __name__ == "__main__":
    sys.exit(main())
