package dev.marrowtide.sidecar;

import io.grpc.BindableService;
import io.grpc.Server;
import io.grpc.netty.NettyServerBuilder;
import java.net.InetAddress;
import java.net.InetSocketAddress;

/**
 * The device sidecar: serves the Driver gRPC service on 127.0.0.1:PORT and drives the device.
 *
 * <pre>java -jar marrowtide-sidecar.jar --port N --platform android|ios</pre>
 *
 * Runs until killed; the host kills it when the run ends.
 */
public final class Main {
  static final String VERSION = "marrowtide-sidecar 0.0.1";

  private Main() {}

  public static void main(String[] args) throws Exception {
    int port = -1;
    String platform = "android";
    for (int i = 0; i < args.length; i++) {
      String a = args[i];
      if ((a.equals("--port") || a.equals("-port")) && i + 1 < args.length) {
        port = parsePort(args[++i]);
      } else if (a.startsWith("--port=")) {
        port = parsePort(a.substring("--port=".length()));
      } else if ((a.equals("--platform") || a.equals("-platform")) && i + 1 < args.length) {
        platform = args[++i];
      } else if (a.startsWith("--platform=")) {
        platform = a.substring("--platform=".length());
      } else {
        usage("unknown argument " + a);
      }
    }
    if (port < 0) usage("--port is required");

    BindableService service;
    switch (platform) {
      case "android":
        Adb adb = new Adb();
        // The device the host chose; every adb call names it with -s.
        String serial = System.getenv("ANDROID_SERIAL");
        if (serial != null && !serial.isEmpty()) adb.useDevice(serial);
        service = new AndroidDriver(adb);
        break;
      case "ios":
        System.err.println("marrowtide-sidecar: platform ios is not supported yet; "
            + "Health reports not ready and every other call fails");
        service = new UnsupportedDriver(platform);
        break;
      default:
        usage("unknown platform " + platform + " (want android or ios)");
        return;
    }

    Server server = NettyServerBuilder
        .forAddress(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), port))
        .addService(service)
        .build()
        .start();
    System.err.println("marrowtide-sidecar: serving " + platform + " on 127.0.0.1:" + port);
    server.awaitTermination();
  }

  private static int parsePort(String s) {
    try {
      int p = Integer.parseInt(s);
      if (p < 1 || p > 65535) usage("port out of range: " + s);
      return p;
    } catch (NumberFormatException e) {
      usage("invalid port " + s);
      return -1;
    }
  }

  private static void usage(String why) {
    System.err.println("marrowtide-sidecar: " + why);
    System.err.println("usage: java -jar marrowtide-sidecar.jar --port N --platform android|ios");
    System.exit(2);
  }
}
