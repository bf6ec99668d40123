#!/usr/bin/python3
"""pacparser's evaluation rate for one script: evaluations per second.

Usage: pacparser_rate.py SCRIPT SECONDS HOST...  (hosts are used in turn)
"""
import sys
import time

import pacparser

script, seconds, hosts = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
pacparser.init()
pacparser.parse_pac_file(script)
count = 0
start = time.perf_counter()
while time.perf_counter() - start < seconds:
    for host in hosts:
        pacparser.find_proxy("http://" + host + "/", host)
    count += len(hosts)
elapsed = time.perf_counter() - start
pacparser.cleanup()
print("%.1f" % (count / elapsed))
