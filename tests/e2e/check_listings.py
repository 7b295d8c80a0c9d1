"""Holds JSON listings against doc/listing.schema.json.

Usage: check_listings.py SCHEMA FILE...   Prints a line per listing that does not conform
(an empty output of a failed run is passed over) and exits 1 when any does.
"""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1]))
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    for path in sys.argv[2:]:
        text = open(path, encoding='utf-8', errors='surrogateescape').read()
        # A listing comes after any trace lines (-v): from its first line that opens an object.
        start = text.find('{"schema"')
        if start < 0:
            continue
        try:
            listing = json.loads(text[start:])
        except json.JSONDecodeError as e:
            print(f'{path}: not JSON: {e}')
            bad += 1
            continue
        for error in validator.iter_errors(listing):
            where = '/'.join(str(p) for p in error.absolute_path)
            print(f'{listing.get("input")}: {where or "(top)"}: {error.message[:300]}')
            bad += 1
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
