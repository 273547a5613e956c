#!/usr/bin/env python3
"""Adds to an LV2 bundle what hosts read to file, automate and embed the plug-in, after the framework
has written its Turtle.

- The plug-in's class: the framework writes a bare lv2:Plugin, which hosts file under "plugin";
  lv2:DynamicsPlugin files it with the dynamics processors, as the VST3's Fx|Dynamics does.
- Parameters that are not automatable (declared with notAutomatable() in PARAMS_H) get the port
  property pprop:notAutomatic, the one LV2 has for it, in the way the framework already gives its
  patch parameters port properties (lv2:enumeration).
- The UI's ui:noUserResize, which the framework writes in ui.ttl only: hosts ask lilv for it before
  the UI's own data file is ever loaded (jalv, Ardour), take the window for a resizable one and
  then never shrink it when the plug-in asks. The manifest, which lilv always reads, repeats it.

Each step leaves a bundle that already has what it adds as it is.

    lv2_host_hints.py BUNDLE PARAMS_H
"""
import os
import re
import sys

PLUGIN_CLASS = "lv2:DynamicsPlugin"


def not_automatable_ids(params_h):
    """The ids of the parameters PARAMS_H declares with notAutomatable()."""
    ids = dict(re.findall(r'inline constexpr const char\* (k\w+) = "([^"]+)";', params_h))
    names = re.findall(r"notAutomatable \(\w+ \(pelmids::(k\w+)", params_h)
    missing = [n for n in names if n not in ids]
    if missing:
        raise ValueError("no id found for %s" % ", ".join(missing))
    return [ids[n] for n in names]


def mend_dsp(text, not_automatable):
    lines = text.split("\n")
    out = []
    subject = None
    for line in lines:
        if line and not line[0].isspace():
            subject = line.strip()
        out.append(line)
        if line == "\ta lv2:Plugin ;" and subject and subject.startswith("<"):
            out[-1] = "\ta lv2:Plugin , %s ;" % PLUGIN_CLASS
        elif line == "\ta lv2:Parameter ;" and subject and subject.startswith("plug:"):
            if subject[len("plug:"):] in not_automatable:
                out.append("\tlv2:portProperty pprop:notAutomatic ;")
    mended = "\n".join(out)
    # a second run finds its own lines already there
    mended = mended.replace("\tlv2:portProperty pprop:notAutomatic ;\n\tlv2:portProperty pprop:notAutomatic ;\n",
                            "\tlv2:portProperty pprop:notAutomatic ;\n")
    return mended


def ui_subject(ui_ttl):
    m = re.search(r"^(<[^>]+>)\n", ui_ttl, re.M)
    return m.group(1) if m else None


def mend_manifest(manifest, ui_ttl):
    subject = ui_subject(ui_ttl)
    features = re.search(r"lv2:optionalFeature\s+([^;.]*)[;.]", ui_ttl)
    if subject is None or features is None or "ui:noUserResize" not in features.group(1):
        return manifest
    statement = "%s\n\tlv2:optionalFeature ui:noUserResize ." % subject
    if statement in manifest:
        return manifest
    return manifest.rstrip("\n") + "\n\n" + statement + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    bundle, params_path = argv[1], argv[2]
    with open(params_path, encoding="utf-8") as f:
        not_automatable = not_automatable_ids(f.read())

    dsp_path = os.path.join(bundle, "dsp.ttl")
    with open(dsp_path, encoding="utf-8") as f:
        dsp = f.read()
    mended = mend_dsp(dsp, not_automatable)
    if PLUGIN_CLASS not in mended:
        sys.stderr.write("%s: the plug-in's class line was not found\n" % dsp_path)
        return 1
    for pid in not_automatable:
        if not re.search(r"^plug:%s\n\ta lv2:Parameter ;\n\tlv2:portProperty pprop:notAutomatic ;$" % re.escape(pid),
                         mended, re.M):
            sys.stderr.write("%s: no parameter plug:%s to mark\n" % (dsp_path, pid))
            return 1
    with open(dsp_path, "w", encoding="utf-8") as f:
        f.write(mended)

    manifest_path = os.path.join(bundle, "manifest.ttl")
    with open(manifest_path, encoding="utf-8") as f:
        manifest = f.read()
    with open(os.path.join(bundle, "ui.ttl"), encoding="utf-8") as f:
        ui_ttl = f.read()
    with open(manifest_path, "w", encoding="utf-8") as f:
        f.write(mend_manifest(manifest, ui_ttl))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
