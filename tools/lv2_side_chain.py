#!/usr/bin/env python3
"""Marks the key input of an LV2 bundle's dsp.ttl as a side-chain after the framework has written it.

The framework writes the second input bus as a port group of its own but says nothing of what it
is for: a host then takes a stereo track's signal into all four inputs. Each port of the group
named KEY_GROUP gets lv2:isSideChain (hosts such as Ardour offer it as a side-chain and leave the
track's channels to the main input), a name that says what it is, and the group pg:sideChainOf
the main input's group. Ports keep their symbols and indices, so sessions saved before reconnect.

    lv2_side_chain.py BUNDLE/dsp.ttl [KEY_GROUP]
"""
import re
import sys


def mend(text, group="input_group_2"):
    out = []
    in_group_block = False
    port = []  # the lines of the port being read, until its closing "] , [" or "] ;"

    key_ports = [0]

    def flush_port():
        if any(re.match(r"^\t\tpg:group plug:%s ;$" % re.escape(group), l) for l in port):
            key_ports[0] += 1
            mended = []
            for l in port:
                m = re.match(r'^(\t\tlv2:name ")Audio In \d+(" ;)$', l)
                if m:
                    l = '%sKey In %d%s' % (m.group(1), key_ports[0], m.group(2))
                mended.append(l)
                if re.match(r"^\t\tpg:group plug:", l):
                    mended.append("\t\tlv2:portProperty lv2:isSideChain ;")
            out.extend(mended)
        else:
            out.extend(port)
        port.clear()

    reading_port = False
    for line in text.split("\n"):
        # the group's own description: a side-chain of the main input
        if line == "plug:%s" % group:
            in_group_block = True
        elif in_group_block and line.startswith("\ta pg:InputGroup"):
            out.append(line)
            out.append("\tpg:sideChainOf plug:input_group_1 ;")
            in_group_block = False
            continue

        if re.match(r"^\t\ta lv2:(Input|Output)Port", line) or (reading_port and line.startswith("\t\t")):
            reading_port = True
            port.append(line)
            continue
        if reading_port:
            flush_port()
            reading_port = False
        out.append(line)
    if port:
        flush_port()
    return "\n".join(out)


if __name__ == "__main__":
    path = sys.argv[1]
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(mend(text, *sys.argv[2:3]))
