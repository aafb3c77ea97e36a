#!/bin/bash
# Makes the symbolic and hard links the Windows link tests save through, one
# folder a case, fresh on every run. Wine shows them to the program as plain
# files and folders; only the Unix side can make them.
# Usage: make_link_fixture.sh DIR
set -euo pipefail
dir=${1:?usage: make_link_fixture.sh DIR}
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
old=$'old content\r\n'

mkdir -p file/b && printf %s "$old" >file/b/real.zq && ln -s b/real.zq file/link.zq
mkdir -p chain/b && printf %s "$old" >chain/b/real.zq && ln -s b/real.zq chain/second.zq \
    && ln -s second.zq chain/link.zq
mkdir -p dangling/b && ln -s b/new.zq dangling/link.zq
mkdir -p abandoned/b && ln -s b/new.zq abandoned/link.zq
mkdir -p hard/b && printf %s "$old" >hard/b/real.zq && ln hard/b/real.zq hard/hard.zq
mkdir -p through/b && printf %s "$old" >through/b/real.zq && ln -s b through/d
mkdir -p to-folder/b && printf %s "$old" >to-folder/b/real.zq && ln -s b to-folder/link.zq
