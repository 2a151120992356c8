#!/usr/bin/env python3
"""Writes the benchmark site: a tree of pages (four children each), an image
per page and a query link.  Usage: gen_site.py DIR PAGES IMAGES [--mixed HOST:PORT]

With --mixed (HOST:PORT is where the site is served) the site also has what
real sites have: a chain of 40 pages with a shortcut into its middle, links
to pages and images that answer 404 (from every ninth page), links to another
host, network-path links (//host/path) to itself and to the other host,
links with a colon in the path (/wiki/File:a.png), a stylesheet with one
image that is there and one that is not, and a case-sensitive pair
(Guide.htm, guide.htm)."""
import os, sys
root, pages, images = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mixed = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--mixed" else None
CHAIN = 40
os.makedirs(root, exist_ok=True)
gif = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")
filler = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 20 + "</p>\n"


def write(path, data):
    path = os.path.join(root, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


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
    head = ""
    if mixed:
        if i % 9 == 0:
            links.append('<a href="gone/p%d.htm#top">gone</a> <img src="img/none%d.gif" alt="">' % (i % 5, i % 3))
        if i % 50 == 7:
            links.append('<a href="http://other.invalid/p%d.htm">other host</a>' % i)
            links.append('<a href="//other.invalid/n%d.htm">other host, network path</a>' % i)
            links.append('<a href="//%s/p%d.htm">network path</a>' % (mixed, (i * 7) % pages))
        if i == 0:
            head = '<link rel="stylesheet" href="style.css">'
            links += ['<a href="c1.htm">chain</a>', '<a href="Guide.htm">Guide</a>', '<a href="guide.htm">guide</a>',
                      '<a href="/wiki/File:a.png">colon</a>', '<a href="wiki/Talk:Gone">colon, 404</a>']
        if i == 5:
            links.append('<a href="c%d.htm">into the chain</a>' % (CHAIN // 2))
    with open(os.path.join(root, name), "w") as f:
        f.write("<html><head><title>Page %d</title>%s</head><body>\n%s%s\n</body></html>\n"
                % (i, head, filler, "\n".join(links)))
os.makedirs(os.path.join(root, "img"), exist_ok=True)
for j in range(images):
    with open(os.path.join(root, "img", "i%d.gif" % j), "wb") as f:
        f.write(gif)
if mixed:
    for k in range(1, CHAIN + 1):
        nxt = '<a href="c%d.htm">next</a>' % (k + 1) if k < CHAIN else ""
        write("c%d.htm" % k, "<html><body><p>chain %d</p>%s</body></html>\n" % (k, nxt))
    write("style.css", "body{background:url(img/bg.gif)} p{background:url('img/nobg.gif')}\n")
    write("img/bg.gif", gif)
    write("wiki/File:a.png", gif)
    write("Guide.htm", '<html><body><a href="index.htm">upper</a></body></html>\n')
    write("guide.htm", '<html><body><a href="index.htm">lower</a></body></html>\n')
