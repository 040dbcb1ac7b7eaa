#!/usr/bin/env python3
"""What a user would write instead of casegen: the same files from the same input."""
import sys


def main():
    words = sys.stdin.read().split()
    count = int(words[0])
    for n in range(1, count + 1):
        value = int(words[n])
        total = value + 1
        answer = total // 2 if total >= 0 else -(-total // 2)  # truncated toward zero
        with open(f".{n}.in", "w") as f:
            f.write(f"{value}\n")
        with open(f".{n}.out", "w") as f:
            f.write(f"{answer}\n")


main()
