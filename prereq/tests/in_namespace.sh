#!/bin/sh
# Runs the installed Prepstall, unchanged, inside the private mount namespace this script is
# started in: fresh tmpfs folders lie over /usr/local/lib and /opt, so the program's fixed folders
# are empty and nothing of the real machine is touched. Afterwards the two folders are copied out
# (modes kept) for the test to look at, since they vanish with the namespace.
#
# in_namespace.sh WORK PROGRAM RUNS LIB_MOUNT_OPTIONS OPT_MOUNT_OPTIONS
#   WORK/src      the current directory of every run (sources and batch file)
#   WORK/rc.N, WORK/stdout.N, WORK/stderr.N   exit code and output of run N
#   WORK/lib, WORK/opt                        the folders' contents after the last run
set -eu
work=$1
program=$2
runs=$3
mount -t tmpfs -o "$4" prepstall-test-lib /usr/local/lib
mount -t tmpfs -o "$5" prepstall-test-opt /opt
umask 022
cd "$work/src"
i=1
while [ "$i" -le "$runs" ]; do
    rc=0
    "$program" >"$work/stdout.$i" 2>"$work/stderr.$i" || rc=$?
    echo "$rc" >"$work/rc.$i"
    i=$((i + 1))
done
mkdir -p "$work/lib" "$work/opt"
cp -a /usr/local/lib/. "$work/lib/"
cp -a /opt/. "$work/opt/"
