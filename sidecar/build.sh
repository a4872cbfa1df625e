#!/usr/bin/env bash
# Builds the sidecar fat JAR, out/marrowtide-sidecar.jar: the Driver schema
# compiled for Java (protoc + grpc-java plugin), the sidecar's classes, and
# every runtime dependency from Debian's /usr/share/java unpacked into it, so
# that `java -jar` needs nothing else. Also compiles the self-test classes
# into out/test-classes. Run by `make sidecar`.
set -euo pipefail
cd "$(dirname "$0")"

# Up to date when nothing it is built from changed since (a rebuilt JAR has
# new bytes, which would make the program re-embed and the next run re-extract).
jar=out/marrowtide-sidecar.jar
if [[ -f $jar && -d out/test-classes && -z "$(find src test ../proto/driverpb build.sh -newer "$jar" -print -quit)" ]]; then
  echo "sidecar: $(pwd)/$jar is up to date"
  exit 0
fi

J=/usr/share/java
runtime_jars=(
  grpc-api grpc-core grpc-netty grpc-protobuf grpc-protobuf-lite grpc-stub grpc-context
  protobuf guava perfmark-api
  netty-common netty-buffer netty-transport netty-codec netty-codec-http netty-codec-http2
  netty-handler netty-resolver
)
# Needed to compile the generated code only (javax.annotation.Generated, @CheckReturnValue...).
compile_jars=(geronimo-annotation-1.3-spec error_prone_annotations jsr305)

cp=""
for j in "${runtime_jars[@]}" "${compile_jars[@]}"; do
  [[ -f $J/$j.jar ]] || { echo "sidecar: missing $J/$j.jar (run scripts/bootstrap)" >&2; exit 1; }
  cp+="${cp:+:}$J/$j.jar"
done

rm -rf out/gen out/classes out/fat out/unpack out/test-classes
mkdir -p out/gen out/classes out/fat out/test-classes

protoc -I ../proto --java_out=out/gen --grpc-java_out=out/gen \
  --plugin=protoc-gen-grpc-java=/usr/bin/grpc_java_plugin driverpb/driver.proto

javac -nowarn --release 17 -encoding UTF-8 -cp "$cp" -d out/classes \
  $(find src out/gen -name '*.java' | sort)

# Unpack the dependencies; service registrations of the same name are merged
# (gRPC finds its providers through them), signatures dropped (they would not
# match the merged archive).
mkdir -p out/fat/META-INF/services
for j in "${runtime_jars[@]}"; do
  u=out/unpack/$j
  rm -rf "$u" && mkdir -p "$u"
  (cd "$u" && jar xf "$J/$j.jar")
  if [[ -d $u/META-INF/services ]]; then
    for f in "$u"/META-INF/services/*; do
      [[ -f $f ]] || continue
      cat "$f" >> "out/fat/META-INF/services/$(basename "$f")"
      echo >> "out/fat/META-INF/services/$(basename "$f")"
    done
    rm -rf "$u/META-INF/services"
  fi
  rm -f "$u"/META-INF/MANIFEST.MF "$u"/META-INF/*.SF "$u"/META-INF/*.RSA "$u"/META-INF/*.DSA \
    "$u"/module-info.class
  find "$u" -name module-info.class -delete
  cp -r "$u"/. out/fat/
done
rm -rf out/unpack
cp -r out/classes/. out/fat/

printf 'Main-Class: dev.marrowtide.sidecar.Main\n' > out/manifest.txt
jar --create --file out/marrowtide-sidecar.jar.tmp --manifest out/manifest.txt -C out/fat .
mv out/marrowtide-sidecar.jar.tmp out/marrowtide-sidecar.jar

javac -nowarn --release 17 -encoding UTF-8 -cp "out/marrowtide-sidecar.jar" -d out/test-classes \
  $(find test -name '*.java' | sort)

echo "sidecar: built $(pwd)/out/marrowtide-sidecar.jar ($(stat -c %s out/marrowtide-sidecar.jar) bytes)"
