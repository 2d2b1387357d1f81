#!/usr/bin/python3
"""Checks that scripts/build-dir.sh names, for every configure preset of CMakePresets.json, the
preset's own binary folder, that no two presets share one (a preset that flips a setting in
another's folder rebuilds it), and that $SNIPFOLD_BUILD_DIR takes the place of any of them.
    build_dirs_test.py <source folder>
"""
import json
import os
import subprocess
import sys

source = sys.argv[1]
with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as file:
    presets = {preset["name"]: preset for preset in json.load(file)["configurePresets"]}


def binary_dir(name):
    preset = presets[name]
    if "binaryDir" in preset:
        return preset["binaryDir"].replace("${sourceDir}/", "")
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        found = binary_dir(parent)
        if found:
            return found
    return None


def named_by_script(environment):
    env = {key: value for key, value in os.environ.items() if not key.startswith("SNIPFOLD_")}
    env.update(environment)
    return subprocess.run([os.path.join(source, "scripts", "build-dir.sh")], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


failures = []
folders = {}
for name in presets:
    wanted = binary_dir(name)
    folders.setdefault(wanted, []).append(name)
    named = named_by_script({"SNIPFOLD_PRESET": name})
    if named != wanted:
        failures.append(f"preset {name}: the scripts build in {named}, the preset in {wanted}")
    given = named_by_script({"SNIPFOLD_PRESET": name, "SNIPFOLD_BUILD_DIR": "elsewhere"})
    if given != "elsewhere":
        failures.append(f"preset {name} with SNIPFOLD_BUILD_DIR=elsewhere: the scripts build in {given}")
failures += [f"presets {', '.join(names)} share {folder}" for folder, names in folders.items()
             if len(names) > 1]
if named_by_script({}) != binary_dir("default"):
    failures.append(f"without a preset the scripts build in {named_by_script({})}")

print("\n".join(failures) or f"each of the {len(presets)} presets builds in a folder of its own")
sys.exit(1 if failures else 0)
