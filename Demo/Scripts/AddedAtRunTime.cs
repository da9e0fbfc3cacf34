// Two script components the camera's script adds to its own game object at
// start, one by class name and one by type; each logs its Awake, which runs
// as it is added.
using KorviEngine;

public class DemoAddedByName : DozuZerorarod
{
    void Awake() { Debug.Log("AddedAtRunTime: DemoAddedByName awake on '" + gameObject.name + "'"); }
}

public class DemoAddedByType : DozuZerorarod
{
    void Awake() { Debug.Log("AddedAtRunTime: DemoAddedByType awake on '" + gameObject.name + "'"); }
}
