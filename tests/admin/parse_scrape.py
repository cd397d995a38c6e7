#!/usr/bin/python3
"""Reads a scrape of the admin listener with the Prometheus client's own parser.

Usage: parse_scrape.py URL. Prints one line per sample, "name{labels} value", sorted, so
the caller can check values; exits 1 with the parser's complaint when the text does not
parse, or when a family is not what its TYPE line says.
"""
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families


def main():
    with urllib.request.urlopen(sys.argv[1], timeout=10) as answer:
        text = answer.read().decode("utf-8")
    lines = []
    try:
        for family in text_string_to_metric_families(text):
            if family.type not in ("counter", "gauge", "histogram"):
                raise ValueError(f"{family.name}: unexpected type {family.type}")
            for sample in family.samples:
                labels = ",".join(f'{k}="{v}"' for k, v in sorted(sample.labels.items()))
                lines.append(f"{sample.name}{{{labels}}} {sample.value:g}")
    except Exception as failure:  # the parser raises ValueError and others
        print(f"scrape does not parse: {failure}", file=sys.stderr)
        return 1
    print("\n".join(sorted(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
