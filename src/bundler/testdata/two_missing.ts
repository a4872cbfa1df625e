import "./missing-one";
import "./missing-two";
