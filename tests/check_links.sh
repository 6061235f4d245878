#!/bin/sh
# No executable of the build links a media library; LibAV/ beside them holds all nine.
bin=$1
status=0
for f in "$bin"/*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    if ldd "$f" 2>/dev/null | grep -E 'libav|libsw|libSDL|libpostproc|libmyutil' ; then
        echo "$f links a media library" >&2
        status=1
    fi
done
count=$(ls "$bin/LibAV" | grep -c -E '^lib(avcodec|avdevice|avfilter|avformat|avutil|swscale|swresample)\.so\.[0-9]+$|^libmyutil\.so$|^libSDL-1\.2\.so\.0$')
if [ "$count" -ne 9 ]; then
    echo "LibAV holds $count of the nine libraries" >&2
    status=1
fi
exit $status
