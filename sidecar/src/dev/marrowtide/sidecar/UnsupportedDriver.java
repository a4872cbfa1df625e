package dev.marrowtide.sidecar;

import dev.marrowtide.sidecar.driverpb.DriverGrpc;
import dev.marrowtide.sidecar.driverpb.HealthStatus;
import io.grpc.MethodDescriptor;
import io.grpc.ServerServiceDefinition;
import io.grpc.Status;
import io.grpc.stub.ServerCalls;
import io.grpc.stub.StreamObserver;

/**
 * A platform without a device driver yet: Health answers not ready, every other call fails with
 * UNIMPLEMENTED and a message naming the platform.
 */
final class UnsupportedDriver implements io.grpc.BindableService {
  private final String platform;

  UnsupportedDriver(String platform) {
    this.platform = platform;
  }

  @Override
  public ServerServiceDefinition bindService() {
    ServerServiceDefinition.Builder b =
        ServerServiceDefinition.builder(DriverGrpc.getServiceDescriptor());
    for (Object o : DriverGrpc.getServiceDescriptor().getMethods()) {
      @SuppressWarnings("unchecked")
      MethodDescriptor<Object, Object> m = (MethodDescriptor<Object, Object>) o;
      if (m.getFullMethodName().equals(DriverGrpc.getHealthMethod().getFullMethodName())) {
        b.addMethod(m, ServerCalls.asyncUnaryCall(
            (Object req, StreamObserver<Object> out) -> {
              out.onNext(HealthStatus.newBuilder()
                  .setReady(false).setVersion(Main.VERSION).setPlatform(platform).build());
              out.onCompleted();
            }));
      } else {
        String name = m.getBareMethodName();
        b.addMethod(m, ServerCalls.asyncUnaryCall(
            (Object req, StreamObserver<Object> out) -> out.onError(Status.UNIMPLEMENTED
                .withDescription(name + " is not supported on platform " + platform
                    + ": this sidecar has no " + platform + " driver yet")
                .asRuntimeException())));
      }
    }
    return b.build();
  }
}
