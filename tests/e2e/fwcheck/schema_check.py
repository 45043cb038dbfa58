#!/usr/bin/env python3
"""Checks a JSON document against the subset of JSON Schema that
docs/fwcheck-schema.json uses (type, const, enum, required, properties,
additionalProperties false, items, oneOf, $ref into $defs).
   schema_check.py SCHEMA DOCUMENT   exit 0 when it conforms."""
import json
import sys

TYPES = {
    "object": dict, "array": list, "string": str, "boolean": bool,
}


def errors(schema, value, root, where):
    if "$ref" in schema:
        name = schema["$ref"].split("/")[-1]
        yield from errors(root["$defs"][name], value, root, where)
        return
    if "oneOf" in schema:
        found = [list(errors(s, value, root, where)) for s in schema["oneOf"]]
        matches = sum(1 for problems in found if not problems)
        if matches != 1:
            yield f"{where}: matches {matches} of the oneOf alternatives"
            # The closest alternative says what is wrong.
            if matches == 0:
                yield from min(found, key=len)
        return
    kind = schema.get("type")
    if kind == "integer":
        if not isinstance(value, int) or isinstance(value, bool):
            yield f"{where}: not an integer"
            return
    elif kind and not (isinstance(value, TYPES[kind]) and not (kind != "boolean" and isinstance(value, bool))):
        yield f"{where}: not {kind}"
        return
    if "const" in schema and value != schema["const"]:
        yield f"{where}: {value!r} is not {schema['const']!r}"
    if "enum" in schema and value not in schema["enum"]:
        yield f"{where}: {value!r} not in {schema['enum']}"
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        for name in schema.get("required", []):
            if name not in value:
                yield f"{where}: lacks {name}"
        for name, item in value.items():
            if name in properties:
                yield from errors(properties[name], item, root, f"{where}.{name}")
            elif schema.get("additionalProperties") is False:
                yield f"{where}: unexpected member {name}"
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            yield from errors(schema["items"], item, root, f"{where}[{i}]")


def main():
    schema = json.load(open(sys.argv[1]))
    document = json.load(open(sys.argv[2]))
    problems = list(errors(schema, document, schema, "$"))
    for problem in problems[:20]:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
