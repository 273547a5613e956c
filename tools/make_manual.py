#!/usr/bin/env python3
"""Builds the user manual: resources/manual/manual.md to OUT/index.html, with its pictures.

    make_manual.py SOURCE_DIR OUT_DIR

Markdown by Debian's python3-markdown (tools/deps.sh installs it); headings get ids, so the
manual's own links work, and the page carries its style, so it reads well offline.
"""

import pathlib
import shutil
import sys

import markdown

STYLE = """
body { font-family: "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; max-width: 52em;
       margin: 2em auto; padding: 0 1em; line-height: 1.5; color: #1c2030; background: #fbfaf6; }
h1, h2, h3 { color: #10131c; line-height: 1.25; }
h2 { border-bottom: 2px solid #19f0d8; padding-bottom: 0.2em; margin-top: 2em; }
code { background: #eceae2; padding: 0.1em 0.3em; border-radius: 3px; }
img { max-width: 100%; border-radius: 6px; display: block; margin: 1em 0; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ccc; padding: 0.3em 0.6em; text-align: left; }
a { color: #0b6fd8; }
"""


def main():
    source = pathlib.Path(sys.argv[1]) / "resources" / "manual"
    out = pathlib.Path(sys.argv[2])
    text = (source / "manual.md").read_text(encoding="utf-8")
    body = markdown.markdown(text, extensions=["toc", "tables"], output_format="html")
    title = text.splitlines()[0].lstrip("# ").strip()

    out.mkdir(parents=True, exist_ok=True)
    (out / "index.html").write_text(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        f"<title>{title}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n{body}\n</body>\n</html>\n",
        encoding="utf-8")

    images = out / "images"
    shutil.rmtree(images, ignore_errors=True)
    shutil.copytree(source / "images", images)


if __name__ == "__main__":
    main()
