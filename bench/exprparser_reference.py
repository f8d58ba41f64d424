#!/usr/bin/env python3
"""Python's eval of the texts that `korvo_bench_exprparser --dump=<folder>` wrote, with
the same variables: checks that every value printed with "%g" equals the parser's
answer, times eval (compiling the text on every call, as the parser parses it on every
call) and prints its evaluations per second beside the parser's from the benchmark's
JSON output (the best of its repetitions), with the ratio.

usage: exprparser_reference.py <dump folder> <benchmark json>
"""
import json
import math
import os
import sys
import time


def python_form(text):
    """The parser's text as an assignment target and a python expression."""
    name, expression = text.split("=", 1)
    return name, expression.replace("^", "**")


def main():
    folder, results = sys.argv[1], sys.argv[2]
    env = {"LOG10": math.log10, "EXP": math.exp}
    with open(os.path.join(folder, "variables.txt")) as f:
        for line in f:
            name, value = line.split()
            env[name] = float(value)
    with open(os.path.join(folder, "texts.txt")) as f:
        texts = [python_form(line.strip()) for line in f if line.strip()]
    with open(os.path.join(folder, "answers.txt")) as f:
        answers = [line.strip() for line in f if line.strip()]

    for (name, expression), answer in zip(texts, answers):
        env[name] = eval(expression, env)
        if answer != "Ans = %g" % env[name]:
            sys.exit("python gives %g for %s=%s, the parser %r" % (env[name], name, expression, answer))

    rounds, best = 20000, float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(rounds):
            for name, expression in texts:
                env[name] = eval(expression, env)
        best = min(best, time.perf_counter() - start)
    python_rate = rounds * len(texts) / best

    # The best repetition of each benchmark, as python's rate is its best of three.
    with open(results) as f:
        best_rates = {}
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                name = b["run_name"] if "run_name" in b else b["name"]
                best_rates[name] = max(best_rates.get(name, 0), b["items_per_second"])
    print("python eval: %.3g evaluations/s (best of 3)" % python_rate)
    for name, rate in best_rates.items():
        print("%s: %.3g evaluations/s (best of 3), %.0fx python" % (name, rate, rate / python_rate))


if __name__ == "__main__":
    main()
