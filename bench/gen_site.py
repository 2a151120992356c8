#!/usr/bin/env python3
"""Writes the benchmark site: a tree of pages (four children each), an image
per page and a query link.  Usage: gen_site.py DIR PAGES IMAGES"""
import os, sys
root, pages, images = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root, exist_ok=True)
gif = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")
filler = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 20 + "</p>\n"
for i in range(pages):
    name = "index.htm" if i == 0 else "p%d.htm" % i
    links = ['<a href="index.htm">home</a>']
    if i > 0:
        parent = (i - 1) // 4
        links.append('<a href="%s">up</a>' % ("index.htm" if parent == 0 else "p%d.htm" % parent))
    for k in range(4 * i + 1, 4 * i + 5):
        if k < pages:
            links.append('<a href="p%d.htm">page %d</a>' % (k, k))
    if images:
        links.append('<img src="img/i%d.gif" alt="">' % (i % images))
    links.append('<a href="index.htm?from=%d">query</a>' % i)
    with open(os.path.join(root, name), "w") as f:
        f.write("<html><head><title>Page %d</title></head><body>\n%s%s\n</body></html>\n"
                % (i, filler, "\n".join(links)))
os.makedirs(os.path.join(root, "img"), exist_ok=True)
for j in range(images):
    with open(os.path.join(root, "img", "i%d.gif" % j), "wb") as f:
        f.write(gif)
