#!/usr/bin/python3
# An Ansible module that relocates Orvex distributions with orvexset: it
# runs the program with --json and reads its document, so that what the
# module reports is what the program found and did.

DOCUMENTATION = r"""
module: orvexset
short_description: Relocate installed Orvex (TeX) distributions with orvexset
description:
  - Runs C(orvexset --json) with C(--drive) or C(--dir) on folders that hold
    distributions, or on a folder inside a FAT disk image, and reports what
    the program's JSON document tells.
  - Check mode runs the program with C(-n): everything is checked, nothing is
    written. With C(--diff), the settings of each file before and after.
  - The task is changed only when the program wrote a file (in check mode,
    when it would write one); it fails with the program's reasons when the
    program exits with anything but 0.
options:
  folders:
    description: The distributions' folders. Not with I(image).
    type: list
    elements: path
  image:
    description: A FAT disk image that holds the distribution. Not with I(folders).
    type: path
  partition:
    description: The partition of I(image) (as fdisk -l numbers them).
    type: int
  folder:
    description: The folder inside I(image), as C(\TEX\BIN) or C(/TEX/BIN).
    type: str
  drive:
    description: The drive letter to move both pool files (and the executables' format directory) to.
    type: str
  dir:
    description: The DOS directory to write as the executables' format directory.
    type: str
  backup:
    description: Keep each file written beside it first, as NAME.~N~ (C(-b)).
    type: bool
    default: false
  executable:
    description: The orvexset program to run.
    type: path
    default: orvexset
"""

EXAMPLES = r"""
- name: Every copy on drive E
  orvexset:
    folders: [/srv/dos/tex, /srv/dos2/tex]
    drive: E
    backup: true

- name: The copy inside an emulator's disk
  orvexset:
    image: /srv/vm/dos.img
    partition: 1
    folder: '\TEX\BIN'
    dir: 'E:\TEX\FMT'
"""

RETURN = r"""
distributions:
  description: The program's document of each distribution (its folder, its files, their settings and results).
  type: list
  returned: always
rc:
  description: The program's exit code.
  type: int
  returned: always
"""

import json

from ansible.module_utils.basic import AnsibleModule


def setting_text(setting):
    if setting is None:
        return "?"
    if "directory" in setting:
        return setting["directory"]
    return "input %s: font %s:" % (setting["input"], setting["font"])


def lines(docs, after):
    """The settings as --show tells them, one line a file, each distribution's
    folder first; `after`: with the new settings of the files written."""
    out = []
    for doc in docs:
        for f in doc.get("files", []):
            setting = f.get("setting")
            if after and f.get("result") in ("written", "would_write"):
                setting = f.get("new_setting")
            out.append("%s: %s: %s" % (doc.get("folder"), f["name"], setting_text(setting)))
    return "\n".join(out) + "\n"


def main():
    module = AnsibleModule(
        argument_spec=dict(
            folders=dict(type="list", elements="path"),
            image=dict(type="path"),
            partition=dict(type="int"),
            folder=dict(type="str"),
            drive=dict(type="str"),
            dir=dict(type="str"),
            backup=dict(type="bool", default=False),
            executable=dict(type="path", default="orvexset"),
        ),
        mutually_exclusive=[["folders", "image"], ["drive", "dir"]],
        required_one_of=[["folders", "image"], ["drive", "dir"]],
        supports_check_mode=True,
    )
    p = module.params
    if p["image"] is None and (p["partition"] is not None or p["folder"] is not None):
        module.fail_json(msg="partition and folder go with image")
    command = [p["executable"], "--json"]
    if module.check_mode:
        command.append("-n")
    if p["backup"]:
        command.append("-b")
    if p["image"] is not None:
        command += ["--image", p["image"]]
        if p["partition"] is not None:
            command += ["--partition", str(p["partition"])]
        if p["folder"] is not None:
            command += ["-C", p["folder"]]
    if p["drive"] is not None:
        command += ["--drive", p["drive"]]
    else:
        command += ["--dir", p["dir"]]
    if p["folders"]:
        command += ["--"] + p["folders"]

    rc, out, err = module.run_command(command)
    try:
        doc = json.loads(out)
    except ValueError:
        # A usage error or an image refused before any document.
        module.fail_json(msg=err.strip() or "orvexset wrote no document", rc=rc,
                         stdout=out, stderr=err, cmd=command)
    docs = doc["distributions"] if "distributions" in doc else [doc]
    wrote = ("written", "would_write") if module.check_mode else ("written",)
    changed = any(f.get("result") in wrote for d in docs for f in d.get("files", []))
    result = dict(changed=changed, rc=rc, distributions=docs, cmd=command, stderr=err)
    if module._diff:
        result["diff"] = dict(before=lines(docs, False), after=lines(docs, True))
    if rc != 0:
        reasons = [
            "%s: %s: %s" % (d.get("folder"), f["name"], f["reason"])
            for d in docs for f in d.get("files", []) if f.get("reason") and not f.get("patchable", True)
        ]
        module.fail_json(msg=err.strip() or "; ".join(reasons) or "orvexset exited with %d" % rc,
                         **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
