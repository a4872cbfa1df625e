package dev.marrowtide.sidecar;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.xml.XMLConstants;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.w3c.dom.NodeList;

/**
 * The screen's UI tree from a `uiautomator dump` XML document, converted to the hierarchy JSON
 * the host reads: one node object per element with "attributes" (resource-id, text,
 * content-desc, class, package and bounds as "[l,t,r,b]"), the five state flags and "children".
 * Also finds elements by selector (id:, text:, desc:, descPrefix:) for TapSelector.
 */
final class Hierarchy {
  private static final Pattern UIAUTOMATOR_BOUNDS =
      Pattern.compile("^\\[(-?\\d+),(-?\\d+)\\]\\[(-?\\d+),(-?\\d+)\\]$");
  private static final String[] ATTRIBUTES = {
    "resource-id", "text", "content-desc", "class", "package"
  };
  private static final String[] FLAGS = {"clickable", "enabled", "focused", "checked", "selected"};

  /** One element of the tree, in document order. */
  static final class UiElement {
    String resourceId = "";
    String text = "";
    String description = "";
    long[] bounds; // l, t, r, b; null when the dump gave none

    long[] center() {
      return new long[] {(bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2};
    }
  }

  final String json;
  final List<UiElement> elements;

  private Hierarchy(String json, List<UiElement> elements) {
    this.json = json;
    this.elements = elements;
  }

  /**
   * Parses the dump. Text before the XML declaration or after the closing tag (the "UI hierchary
   * dumped to" line some versions print) is ignored.
   *
   * @throws IllegalArgumentException when the text holds no well-formed hierarchy
   */
  static Hierarchy fromUiAutomatorXml(String xml) {
    int start = xml.indexOf('<');
    int end = xml.lastIndexOf('>');
    if (start < 0 || end < start) throw new IllegalArgumentException("no XML in dump output");
    Document doc;
    try {
      DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
      // The dump comes from the device: no external entities, no DTDs.
      f.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
      f.setFeature(XMLConstants.FEATURE_SECURE_PROCESSING, true);
      f.setExpandEntityReferences(false);
      DocumentBuilder b = f.newDocumentBuilder();
      b.setErrorHandler(null);
      doc = b.parse(new ByteArrayInputStream(
          xml.substring(start, end + 1).getBytes(StandardCharsets.UTF_8)));
    } catch (Exception e) {
      throw new IllegalArgumentException("malformed uiautomator dump: " + e.getMessage());
    }
    Element root = doc.getDocumentElement();
    if (!root.getTagName().equals("hierarchy") && !root.getTagName().equals("node")) {
      throw new IllegalArgumentException("malformed uiautomator dump: root is <"
          + root.getTagName() + ">");
    }
    List<UiElement> elements = new ArrayList<>();
    StringBuilder out = new StringBuilder();
    List<Element> top = childNodes(root);
    if (root.getTagName().equals("node")) {
      writeNode(root, out, elements);
    } else if (top.size() == 1) {
      writeNode(top.get(0), out, elements);
    } else {
      // Several windows: a root without attributes holds them.
      elements.add(new UiElement());
      out.append("{\"children\":[");
      for (int i = 0; i < top.size(); i++) {
        if (i > 0) out.append(',');
        writeNode(top.get(i), out, elements);
      }
      out.append("]}");
    }
    return new Hierarchy(out.toString(), elements);
  }

  private static List<Element> childNodes(Element e) {
    List<Element> nodes = new ArrayList<>();
    NodeList kids = e.getChildNodes();
    for (int i = 0; i < kids.getLength(); i++) {
      Node k = kids.item(i);
      if (k instanceof Element && ((Element) k).getTagName().equals("node")) {
        nodes.add((Element) k);
      }
    }
    return nodes;
  }

  /**
   * Writes a node and its subtree in pre-order. A screen may nest deeply, so the walk keeps its
   * own stack of open nodes instead of recursing on the thread's.
   */
  private static void writeNode(Element root, StringBuilder out, List<UiElement> elements) {
    List<Element> kids = writeStart(root, out, elements);
    if (kids == null) return;
    Deque<OpenNode> open = new ArrayDeque<>();
    open.push(new OpenNode(kids));
    while (!open.isEmpty()) {
      OpenNode top = open.peek();
      if (top.next == top.kids.size()) {
        out.append("]}");
        open.pop();
        continue;
      }
      if (top.next > 0) out.append(',');
      kids = writeStart(top.kids.get(top.next++), out, elements);
      if (kids != null) open.push(new OpenNode(kids));
    }
  }

  /** A written node whose children are being written: the next one's index. */
  private static final class OpenNode {
    final List<Element> kids;
    int next;

    OpenNode(List<Element> kids) {
      this.kids = kids;
    }
  }

  /**
   * Writes the node up to its children: its element and, when it has children, the opening of
   * its "children" array, whose nodes are then returned; for a leaf, the whole node and null.
   */
  private static List<Element> writeStart(Element e, StringBuilder out,
      List<UiElement> elements) {
    UiElement n = new UiElement();
    elements.add(n);
    n.resourceId = e.getAttribute("resource-id");
    n.text = e.getAttribute("text");
    n.description = e.getAttribute("content-desc");
    out.append("{\"attributes\":{");
    boolean first = true;
    for (String a : ATTRIBUTES) {
      if (!e.hasAttribute(a)) continue;
      if (!first) out.append(',');
      first = false;
      Json.string(out, a).append(':');
      Json.string(out, e.getAttribute(a));
    }
    Matcher m = UIAUTOMATOR_BOUNDS.matcher(e.getAttribute("bounds"));
    if (m.matches()) {
      try {
        n.bounds = new long[] {
          Long.parseLong(m.group(1)), Long.parseLong(m.group(2)),
          Long.parseLong(m.group(3)), Long.parseLong(m.group(4))
        };
        if (!first) out.append(',');
        first = false;
        out.append("\"bounds\":");
        Json.string(out, "[" + n.bounds[0] + "," + n.bounds[1] + "," + n.bounds[2] + ","
            + n.bounds[3] + "]");
      } catch (NumberFormatException ignored) {
        n.bounds = null; // beyond 64 bits: no bounds, as the host would read them
      }
    }
    out.append('}');
    for (String flag : FLAGS) {
      out.append(",\"").append(flag).append("\":")
          .append("true".equals(e.getAttribute(flag)) ? "true" : "false");
    }
    List<Element> kids = childNodes(e);
    if (kids.isEmpty()) {
      out.append('}');
      return null;
    }
    out.append(",\"children\":[");
    return kids;
  }

  /** The first element, in document order, that the selector names; null for none. */
  UiElement find(String selector) {
    int colon = selector.indexOf(':');
    if (colon <= 0) return null;
    String kind = selector.substring(0, colon);
    String value = selector.substring(colon + 1);
    for (UiElement n : elements) {
      if (matches(n, kind, value)) return n;
    }
    return null;
  }

  private static boolean matches(UiElement n, String kind, String value) {
    switch (kind) {
      case "id":
        return n.resourceId.equals(value) || n.resourceId.endsWith(":id/" + value);
      case "text":
        return n.text.equals(value);
      case "desc":
        return n.description.equals(value);
      case "descPrefix":
        return n.description.startsWith(value);
      default:
        return false;
    }
  }
}
